/*
 * Starts child processes with posix_spawn and waits for them. startChild resolves the program,
 * sets up the child's standard streams and passes argv and the environment's entries as
 * null-terminated pointer arrays. waitChild turns a wait status into an exit code or a failure
 * text. systemProcessRunner wraps the two as a ProcessRunner, and runToSuccess treats any non-zero
 * exit as an error.
 */
#include "util/process.hpp"

#include "util/path.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>

namespace util {

namespace {

// Owns a posix_spawn_file_actions_t for the lifetime of one spawn.
struct FileActions
{
  posix_spawn_file_actions_t actions;
  FileActions()
  {
    posix_spawn_file_actions_init(&actions);
  }
  ~FileActions()
  {
    posix_spawn_file_actions_destroy(&actions);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// A replacement descriptor is copied to `fd`; a stream left to `inherit` needs no action: the
// child keeps the installer's descriptor.
int redirect(FileActions& fa, int fd, Stdio where, int replacement)
{
  // A ChildStreams descriptor wins over the command's Stdio choice, whether that was inherit or
  // null.
  if (replacement >= 0) {
    return posix_spawn_file_actions_adddup2(&fa.actions, replacement, fd);
  }
  if (where != Stdio::null) {
    return 0;
  }
  // Standard input opens the null device for reading, the output streams for writing; without
  // O_CREAT the mode argument 0 plays no part.
  const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
  return posix_spawn_file_actions_addopen(&fa.actions, fd, "/dev/null", flags, 0);
}

std::string startFailure(std::string_view name, const std::string& reason)
{
  return "exec: \"" + std::string(name) + "\": " + reason;
}

bool isExecutableFile(const std::string& path)
{
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  return ::access(path.c_str(), X_OK) == 0;
}

Result<std::string> programFor(const Environment& env, const std::string& name)
{
  // A name such as "./tool" or "/bin/sh" is used as given, with no PATH search and no executable
  // check; posix_spawn reports a bad path.
  if (name.find('/') != std::string::npos) {
    return name;
  }
  return lookPath(name, env.get("PATH"));
}

} // namespace

Result<pid_t> startChild(const Environment& env, const Command& command, ChildStreams streams)
{
  // An empty argv or an empty first argument fails before any lookup.
  if (command.argv.empty() || command.argv.front().empty()) {
    return fail("exec: no command");
  }
  const auto& name = command.argv.front();
  const auto program = programFor(env, name);
  if (!program) {
    return std::unexpected(program.error());
  }
  FileActions fa;
  // Standard input always has replacement -1, so only the command's `in` decides it.
  for (const auto& [fd, where, replacement] :
       {std::tuple{STDIN_FILENO, command.in, -1},
        std::tuple{STDOUT_FILENO, command.out, streams.out},
        std::tuple{STDERR_FILENO, command.err, streams.err}}) {
    // An early return here still frees the actions through the FileActions destructor.
    if (int rc = redirect(fa, fd, where, replacement); rc != 0) {
      return fail(startFailure(name, errnoText(rc)));
    }
  }
  std::vector<char*> argv;
  argv.reserve(command.argv.size() + 1);
  for (const auto& arg : command.argv) {
    // posix_spawn takes char* arrays; the pointers stay valid because `command` outlives the call.
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  // Kept in a named local so the c_str pointers in envp stay valid until posix_spawn returns.
  const auto entries = env.entries();
  std::vector<char*> envp;
  envp.reserve(entries.size() + 1);
  for (const auto& entry : entries) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error number rather than setting errno, hence errnoText(rc).
  const int rc =
      posix_spawn(&pid, program->c_str(), &fa.actions, nullptr, argv.data(), envp.data());
  if (rc != 0) {
    return fail(startFailure(name, errnoText(rc)));
  }
  return pid;
}

Result<int> waitChild(pid_t pid)
{
  int status = 0;
  pid_t got;
  // A wait cut short by a caught signal is retried.
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return fail("wait: " + errnoText(errno));
  }
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    return fail(std::string("signal: ") + ::strsignal(WTERMSIG(status)));
  }
  return fail("wait: unexpected status " + std::to_string(status));
}

Result<std::string> lookPath(std::string_view name, const std::optional<std::string>& pathEnv)
{
  // An unset or empty PATH searches nothing and fails as not found; only a non-empty PATH turns an
  // empty entry into ".", so "/usr/bin::/bin" tries "/usr/bin", "." and "/bin".
  const std::string path = pathEnv.value_or("");
  std::string_view rest = path;
  while (!path.empty()) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    const std::string dir = entry.empty() ? "." : std::string(entry);
    const std::string candidate = joinPath(dir, name);
    if (isExecutableFile(candidate)) {
      // The search stops at the first match. With PATH ":/bin" and an executable "./ls", it fails
      // even though "/bin/ls" exists.
      if (!dir.starts_with('/')) {
        return fail(
            startFailure(name, "cannot run executable found relative to current directory"));
      }
      return candidate;
    }
    if (colon == std::string_view::npos) {
      break;
    }
    // Skips past the colon; the last entry, which has none, ends the loop above.
    rest.remove_prefix(colon + 1);
  }
  return fail(startFailure(name, "executable file not found in $PATH"));
}

ProcessRunner systemProcessRunner(Environment env)
{
  return ProcessRunner{
      .run = [env](const Command& command) -> Result<int> {
        auto pid = startChild(env, command);
        if (!pid) {
          return std::unexpected(pid.error());
        }
        return waitChild(*pid);
      },
      .spawn = [env](const Command& command) -> Status {
        auto pid = startChild(env, command);
        if (!pid) {
          return std::unexpected(pid.error());
        }
        return {};
      },
  };
}

Status runToSuccess(const ProcessRunner& runner, const Command& command)
{
  auto status = runner.run(command);
  if (!status) {
    return std::unexpected(status.error());
  }
  // For example, an exit code of 3 gives "exit status 3".
  if (*status != 0) {
    return fail("exit status " + std::to_string(*status));
  }
  return {};
}

} // namespace util
