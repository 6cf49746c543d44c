#pragma once

#include "util/error.hpp"
#include "util/process.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace util {

// What a finished child wrote and how it ended.
struct Captured
{
  int status = 0;  // exit status
  std::string out; // standard output
  std::string err; // standard error
};

// Runs a command with its standard output and standard error captured (standard input from the
// null device) and waits at most `limit`. Fails when the command could not be started, was killed
// by a signal, or ran past `limit` (it is then killed, and the text reads "timed out after N s").
using CaptureRunner =
    std::function<Result<Captured>(const Command&, std::chrono::milliseconds limit)>;

// The real runner over pipes and the child start of `systemProcessRunner(env)`: a name without
// "/" is resolved over the PATH of `env`, and the child gets exactly the variables of `env`. At
// most `kCaptureLimit` bytes of each stream are kept; the rest is read and dropped so the child
// never blocks on a full pipe.
CaptureRunner systemCaptureRunner(Environment env);

inline constexpr std::size_t kCaptureLimit = 1 << 20;

} // namespace util
