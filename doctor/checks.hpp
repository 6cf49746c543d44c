#pragma once

#include "doctor/probes.hpp"
#include "doctor/report.hpp"
#include "doctor/stack_facts.hpp"
#include "util/system.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doctor {

// Settings compiled into this binary, shared with the installer built beside it.
struct Settings
{
  std::string_view version;
  std::string_view providerDomain;
  std::string_view providerApiUrl;
  std::array<std::string_view, 3> ipEchoUrls;
};

// Everything a check may touch.
struct Doctor
{
  util::System& sys;
  const Probes& probes;
  const Settings& settings;
};

// Time limits: a network request, a docker command that asks the engine.
inline constexpr std::chrono::seconds kNetworkLimit{3};
inline constexpr std::chrono::seconds kDockerLimit{10};

// --- the machine ---------------------------------------------------------------------------

// machine.docker: `docker` on PATH by the installer's rule (no relative entries).
Finding checkDockerOnPath(const Doctor& d);

struct EngineFacts
{
  bool answers = false;
  std::optional<int> cpus;
  std::optional<std::uint64_t> memoryBytes;
  std::string operatingSystem; // "Docker Desktop", "Debian GNU/Linux 12 (bookworm)", ...
  std::string serverVersion;
};

// machine.engine: `docker info` in JSON; when the engine does not answer, why (not running,
// permission denied on the socket, a context or DOCKER_HOST pointing elsewhere).
Finding checkEngine(const Doctor& d, bool dockerFound, EngineFacts& facts);

// The verdict on one run of `docker info --format {{json .}}` (pure; for checkEngine and tests).
Finding engineVerdict(const util::Result<util::Captured>& run, Platform platform,
                      const std::optional<std::string>& dockerHost, EngineFacts& facts);

// machine.compose: Compose v2 (`docker compose version`) and its version.
Finding checkCompose(const Doctor& d, bool dockerFound);

// machine.resources: the engine's memory and CPUs against the needs of the compose file of
// `kind` (the larger private-network stack when the kind is not known yet).
Finding checkResources(const Doctor& d, const EngineFacts& engine, std::optional<InstallKind> kind);

// Free disk space below which the check warns, and below which it fails.
inline constexpr std::uint64_t kDiskWarnGiB = 20;
inline constexpr std::uint64_t kDiskFailGiB = 5;

// machine.disk: free space on the file system of `where` (or its nearest existing parent).
Finding checkDisk(const Doctor& d, const std::string& where);

// A container of the install's own stack as `docker compose ps` shows it.
struct ContainerState
{
  std::string service;
  std::string state;  // "running", "exited", "restarting", ...
  std::string health; // "healthy", "unhealthy", "starting", "" without a health check
  int exitCode = 0;
  std::vector<int> publishedPorts;
};

// machine.ports: the host ports each install type publishes (only `kind`'s when it is known):
// free, held by `own` containers (fine), or held by something else (named when possible).
Finding checkPorts(const Doctor& d, std::optional<InstallKind> kind,
                   const std::vector<ContainerState>& own);

// network.provider, network.echo, network.clock: the provider's API over HTTPS (proxy settings
// shown), the public address echo services, and this clock against the provider's Date header.
// Requests run side by side, each bounded by kNetworkLimit.
std::vector<Finding> checkNetwork(const Doctor& d, std::optional<InstallKind> kind);

// Proxy variables in effect, with any credentials in their values masked: "HTTPS_PROXY=...".
std::vector<std::string> proxySettings(const util::Environment& env);

// --- an install ------------------------------------------------------------------------------

// True when `dir` holds a .env beside a docker-compose.yml of ours.
bool looksLikeInstall(const std::string& dir);

// install.env: present, a regular file of this user, mode 0600, every key once and non-empty.
// Sets `dnsName` to the host of S3_PUBLIC_URL, the install's own name. No value is ever shown.
Finding checkEnvFile(const std::string& dir, std::string& dnsName);

// install.compose: exactly one compose file, and which install type it is. Sets `kind` and
// `services`.
Finding checkComposeFile(const std::string& dir, std::optional<InstallKind>& kind,
                         std::vector<ServiceFacts>& services);

// Days before expiry under which the certificate check warns.
inline constexpr int kCertWarnDays = 14;

// install.certs: for a private network, certs/server.crt and certs/server.key present, the key
// not readable by others, the certificate valid now, covering `dnsName`, and matching the key.
Finding checkCerts(const Doctor& d, const std::string& dir, std::optional<InstallKind> kind,
                   const std::string& dnsName);

// Parses `docker compose ps --format json`: one JSON array, or one object per line.
util::Result<std::vector<ContainerState>> parseComposePs(std::string_view text);

// install.stack: every service of `services` running and healthy; the last 20 log lines and the
// exit code of every one that is not. Fills `containers`.
Finding checkStack(const Doctor& d, const std::string& dir, bool engineAnswers,
                   const std::vector<ServiceFacts>& services,
                   std::vector<ContainerState>& containers);

// install.readiness: one request to the install's readiness URL, bounded by kNetworkLimit.
Finding checkReadiness(const Doctor& d, std::optional<InstallKind> kind,
                       const std::string& dnsName);

} // namespace doctor
