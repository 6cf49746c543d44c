#include "util/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#ifdef __APPLE__
#include <crt_externs.h>
#define environ (*_NSGetEnviron())
#else
extern char** environ;
#endif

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

// A stream left to `inherit` needs no action: the child keeps the installer's descriptor.
int nullStream(FileActions& fa, int fd, Stdio where)
{
  if (where != Stdio::null) {
    return 0;
  }
  const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
  return posix_spawn_file_actions_addopen(&fa.actions, fd, "/dev/null", flags, 0);
}

std::string startFailure(const std::string& name, int err)
{
  if (err == ENOENT && name.find('/') == std::string::npos) {
    return "exec: \"" + name + "\": executable file not found in $PATH";
  }
  return "exec: \"" + name + "\": " + errnoText(err);
}

Result<pid_t> start(const Command& command)
{
  if (command.argv.empty() || command.argv.front().empty()) {
    return fail("exec: no command");
  }
  FileActions fa;
  if (int rc = nullStream(fa, STDIN_FILENO, command.in); rc != 0) {
    return fail(startFailure(command.argv.front(), rc));
  }
  if (int rc = nullStream(fa, STDOUT_FILENO, command.out); rc != 0) {
    return fail(startFailure(command.argv.front(), rc));
  }
  if (int rc = nullStream(fa, STDERR_FILENO, command.err); rc != 0) {
    return fail(startFailure(command.argv.front(), rc));
  }
  std::vector<char*> argv;
  argv.reserve(command.argv.size() + 1);
  for (const auto& arg : command.argv) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa.actions, nullptr, argv.data(), environ);
  if (rc != 0) {
    return fail(startFailure(command.argv.front(), rc));
  }
  return pid;
}

Result<int> waitFor(pid_t pid)
{
  int status = 0;
  pid_t got;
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

} // namespace

ProcessRunner systemProcessRunner()
{
  return ProcessRunner{
    .run = [](const Command& command) -> Result<int> {
      auto pid = start(command);
      if (!pid) {
        return std::unexpected(pid.error());
      }
      return waitFor(*pid);
    },
    .spawn = [](const Command& command) -> Status {
      auto pid = start(command);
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
  if (*status != 0) {
    return fail("exit status " + std::to_string(*status));
  }
  return {};
}

} // namespace util
