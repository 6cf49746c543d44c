#pragma once

#include "util/environment.hpp"
#include "util/error.hpp"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// The program that a command named `name` runs: the first file of that name in the directories
// of `pathEnv` (separated by ":", an empty entry standing for ".") that is a regular file this
// user may execute. Fails with `exec: "<name>": executable file not found in $PATH` when there
// is none, and with `exec: "<name>": cannot run executable found relative to current directory`
// when the first match lies in a relative entry, which then decides: a program is never taken
// from a place that depends on the working directory.
Result<std::string> lookPath(std::string_view name, const std::optional<std::string>& pathEnv);

// The real runner over posix_spawn(3). A name without "/" is resolved with `lookPath` over the
// PATH of `env`, and the child is given exactly the variables of `env`. A command that cannot be
// started fails with a text that names the program and the reason (the texts of `lookPath`, or
// the system's reason after `exec: "<name>": `); one killed by a signal fails with "signal: "
// and the signal's description.
ProcessRunner systemProcessRunner(Environment env);

// Descriptors of this process that a child gets as its standard output and standard error in
// place of what its `Command` says; -1 keeps the command's choice. They should be
// close-on-exec: the child keeps only its copies.
struct ChildStreams
{
  int out = -1;
  int err = -1;
};

// Starts `command` as `systemProcessRunner(env)` does, with `streams` in place, and returns
// the child's pid without waiting. Fails with the texts of `systemProcessRunner`.
Result<pid_t> startChild(const Environment& env, const Command& command, ChildStreams streams = {});

// Waits for child `pid` and returns its exit status; fails, as `systemProcessRunner` does, for a
// child killed by a signal.
Result<int> waitChild(pid_t pid);

// Runs `command` through `runner` and waits. Succeeds only on exit status 0; a non-zero status
// fails with "exit status N", a command that could not run with the runner's error.
Status runToSuccess(const ProcessRunner& runner, const Command& command);

} // namespace util
