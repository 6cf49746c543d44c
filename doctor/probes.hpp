#pragma once

#include "util/capture.hpp"
#include "util/error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace doctor {

enum class Platform { linuxOs, macOs, otherOs };

// Who listens on a TCP port of this host.
struct PortUse
{
  enum class State { free, held, unknown } state = State::unknown;
  std::string holder; // "nginx (pid 812)" when the system lets us see it, else ""
  std::string why;    // for `unknown`: why the port could not be tested
};

// The effects of the doctor beyond those of `util::System`. `main` fills them with the real
// ones (see `systemProbes`); unit tests hand in fakes.
struct Probes
{
  Platform platform = Platform::otherOs;
  util::CaptureRunner capture;
  // Free bytes for an unprivileged user on the file system that holds `path` (which exists).
  std::function<util::Result<std::uint64_t>(const std::string& path)> freeBytes;
  std::function<PortUse(int port)> probePort;
  std::function<std::chrono::system_clock::time_point()> wallClock;
};

// The probes of this machine; its commands run with PATH and the variables of `env`.
Probes systemProbes(const util::Environment& env);

} // namespace doctor
