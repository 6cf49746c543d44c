#pragma once

#include "provisioning/address.hpp"
#include "util/step.hpp"
#include "util/system.hpp"

#include <string>
#include <string_view>

namespace provisioning {

struct ProviderSettings
{
  std::string_view providerDomain;
  std::string_view defaultApiUrl;
  EchoUrls ipEchoUrls;
};

// Step level: agrees a DNS label with the provider, has the record created when it is new and
// installs the certificate archive into <baseDir>/certs. Returns the agreed label (lower case).
util::StepResult<std::string> issueCertAndDNSWithProvider(util::System& sys,
                                                          const ProviderSettings& settings,
                                                          const std::string& baseDir,
                                                          std::string subdomain);

// Step level, named after its step in the run sequence: stops the run (status 1, never exits
// the process) with "Certificate file <path> not found. Installation aborted." or "Key file
// <path> not found. Installation aborted." when certs/server.crt or certs/server.key of
// `baseDir` is missing; does nothing otherwise.
util::StepResult<> checkCertsExistOrExit(util::Console& console, const std::string& baseDir);

} // namespace provisioning
