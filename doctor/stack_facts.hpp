#pragma once

#include "config/install_type.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doctor {

// What the doctor needs to know of one service of a compose file.
struct ServiceFacts
{
  std::string name;
  std::optional<std::uint64_t> heapMiB; // the -Xmx of its JVM or Elasticsearch settings
  std::vector<int> hostPorts;           // host side of its published ports
};

// Memory allowed for a service whose compose entry carries no heap setting (databases, broker,
// object storage, front end, the update watcher, and the JVMs that keep their image's default
// heap). A guess on the generous side of what these images use when idle.
inline constexpr std::uint64_t kAllowanceMiB = 512;

// Reads the services of one of our compose files. This is a scanner over the two files this
// program carries, not a YAML parser: they keep services at two blanks under "services:", every
// port on a "- \"HOST:CONTAINER\"" line under "ports:", and heap settings inside one quoted
// environment value. Pulling a YAML library into the build for two fixed files would cost more
// than it checks; a unit test pins the numbers against the real files.
std::vector<ServiceFacts> scanCompose(std::string_view text);

// The memory a stack needs: every heap, plus `kAllowanceMiB` for each service without one.
struct MemoryNeed
{
  std::uint64_t heapsMiB = 0;
  int jvmServices = 0;
  int otherServices = 0;
  std::uint64_t totalMiB() const
  {
    return heapsMiB + kAllowanceMiB * otherServices;
  }
};
MemoryNeed memoryNeed(const std::vector<ServiceFacts>& services);

// The install types and the bundle file each one keeps.
using InstallKind = config::InstallType;          // the installer's own vocabulary
std::string_view kindName(InstallKind kind);      // "local", "private network"
std::string_view bundlePathFor(InstallKind kind); // the file in the compiled-in bundle

// The services of the compiled-in compose file of `kind`.
std::vector<ServiceFacts> bundledServices(InstallKind kind);

// Every host port the services publish, in file order, without repeats.
std::vector<int> publishedPorts(const std::vector<ServiceFacts>& services);

// The service that publishes `port`, or "".
std::string publisherOf(const std::vector<ServiceFacts>& services, int port);

} // namespace doctor
