#pragma once

#include "util/error.hpp"

#include <functional>
#include <string>
#include <vector>

namespace util {

// Where a child's standard stream goes: the installer's own stream, or the null device.
enum class Stdio { inherit, null };

// A command started by name through PATH. Arguments are passed as a vector, never through a
// shell.
struct Command
{
  std::vector<std::string> argv;
  Stdio in = Stdio::null;
  Stdio out = Stdio::inherit;
  Stdio err = Stdio::inherit;
};

// Starts child processes. `run` waits and returns the exit status (an error when the command
// could not be started or was killed by a signal); `spawn` starts without waiting and never
// collects the exit status.
struct ProcessRunner
{
  std::function<Result<int>(const Command&)> run;
  std::function<Status(const Command&)> spawn;
};

// The real runner over posix_spawnp(3). A command that cannot be started fails with a text that
// names the program and the reason, such as
// `exec: "docker": executable file not found in $PATH`; one killed by a signal fails with
// "signal: " and the signal's description.
ProcessRunner systemProcessRunner();

// Runs `command` through `runner` and waits. Succeeds only on exit status 0; a non-zero status
// fails with "exit status N", a command that could not run with the runner's error.
Status runToSuccess(const ProcessRunner& runner, const Command& command);

} // namespace util
