#pragma once

#include <array>
#include <string_view>

namespace installer {

// Settings fixed when the installer is built (CMake cache variables, see the README).
struct BuildSettings
{
  std::string_view flavor;         // "prod" by default; "test", in any case, is the test flavour
  std::string_view providerDomain; // DNS zone under which the provider creates names
  std::string_view providerApiUrl; // default provider API base URL, written to .env
  std::string_view helpUrl;        // online help, shown in the closing hint
  std::array<std::string_view, 3> ipEchoUrls; // public IPv4 echo services, tried in order
};

// The settings of this binary; defined in a source generated per executable.
extern const BuildSettings kBuildSettings;

} // namespace installer
