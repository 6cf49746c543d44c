#include "util/capture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#ifdef __APPLE__
#include <crt_externs.h>
#define environ (*_NSGetEnviron())
#else
extern char** environ;
#endif

namespace util {

namespace {

struct Pipe
{
  int fd[2] = {-1, -1};
  ~Pipe()
  {
    for (int f : fd) {
      if (f >= 0) {
        ::close(f);
      }
    }
  }
  void closeEnd(int i)
  {
    if (fd[i] >= 0) {
      ::close(fd[i]);
      fd[i] = -1;
    }
  }
};

std::string startFailure(const std::string& name, const std::string& reason)
{
  return "exec: \"" + name + "\": " + reason;
}

Result<std::string> programFor(const std::string& name)
{
  if (name.find('/') != std::string::npos) {
    return name;
  }
  const char* path = std::getenv("PATH");
  return lookPath(name, path == nullptr ? std::nullopt : std::optional<std::string>(path));
}

Result<int> reap(pid_t pid)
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

Result<Captured> capture(const Command& command, std::chrono::milliseconds limit)
{
  if (command.argv.empty() || command.argv.front().empty()) {
    return fail("exec: no command");
  }
  const auto& name = command.argv.front();
  const auto program = programFor(name);
  if (!program) {
    return std::unexpected(program.error());
  }
  Pipe out;
  Pipe err;
  if (::pipe(out.fd) != 0 || ::pipe(err.fd) != 0) {
    return fail(startFailure(name, errnoText(errno)));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err.fd[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&fa, out.fd[0]);
  posix_spawn_file_actions_addclose(&fa, err.fd[0]);
  std::vector<char*> argv;
  for (const auto& arg : command.argv) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program->c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    return fail(startFailure(name, errnoText(rc)));
  }
  out.closeEnd(1);
  err.closeEnd(1);

  Captured result;
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  std::array<int, 2> fds{out.fd[0], err.fd[0]};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timedOut = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    std::array<pollfd, 2> pfds{pollfd{fds[0], POLLIN, 0}, pollfd{fds[1], POLLIN, 0}};
    const int n = ::poll(pfds.data(), pfds.size(), static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) {
      break;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (fds[i] < 0 || (pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      char buf[4096];
      const ssize_t got = ::read(fds[i], buf, sizeof buf);
      if (got > 0) {
        const auto room = kCaptureLimit - std::min(kCaptureLimit, sinks[i]->size());
        sinks[i]->append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
      } else if (got == 0 || errno != EINTR) {
        fds[i] = -1;
      }
    }
  }
  if (timedOut) {
    // The child may hang on an engine that never answers; it must not outlive the check.
    ::kill(pid, SIGKILL);
    (void)reap(pid);
    return fail("timed out after "
                + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                + " s");
  }
  auto status = reap(pid);
  if (!status) {
    return std::unexpected(status.error());
  }
  result.status = *status;
  return result;
}

} // namespace

CaptureRunner systemCaptureRunner()
{
  return capture;
}

} // namespace util
