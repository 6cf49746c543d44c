/*
 * Runs a child with its standard output and standard error on two pipes, drains both with poll
 * until each reaches end of stream or the deadline passes, then reaps the child. Pipe owns both
 * ends and closes whatever is still open when it goes out of scope. The parent closes its write
 * ends right after the child starts, so the child's exit is what ends the streams.
 * systemCaptureRunner binds a copy of the environment into a CaptureRunner that calls capture.
 */
#include "util/capture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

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

// Both ends close-on-exec: a child started by another thread meanwhile must not keep the
// write end open, or the reader would never see the end of the stream.
int openPipe(Pipe& p)
{
#if defined(__linux__)
  return ::pipe2(p.fd, O_CLOEXEC);
#else
  if (::pipe(p.fd) != 0) {
    return -1;
  }
  for (int f : p.fd) {
    ::fcntl(f, F_SETFD, FD_CLOEXEC);
  }
  return 0;
#endif
}

Result<Captured> capture(const Environment& env, const Command& command,
                         std::chrono::milliseconds limit)
{
  Pipe out;
  Pipe err;
  if (openPipe(out) != 0 || openPipe(err) != 0) {
    return fail("exec: \"" + (command.argv.empty() ? std::string() : command.argv.front())
                + "\": " + errnoText(errno));
  }
  Command child = command;
  child.in = Stdio::null;
  const auto pid = startChild(env, child, ChildStreams{.out = out.fd[1], .err = err.fd[1]});
  if (!pid) {
    return std::unexpected(pid.error());
  }
  // The parent's copies of the write ends must close now; otherwise read would never return 0 and
  // the loop would run on until the deadline.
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
    // The remainder is truncated to whole milliseconds, so less than 1 ms left (say 0.7 ms, which
    // becomes 0) already counts as timed out.
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    std::array<pollfd, 2> pfds{pollfd{fds[0], POLLIN, 0}, pollfd{fds[1], POLLIN, 0}};
    const int n = ::poll(pfds.data(), pfds.size(), static_cast<int>(left.count()));
    // An interrupted poll simply goes round again; any other poll error stops reading and goes on
    // to wait for the child.
    if (n < 0 && errno != EINTR) {
      break;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are included so that a closed pipe is read once more and yields 0,
      // which drops it; an entry set to -1 is ignored by poll.
      if (fds[i] < 0 || (pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      char buf[4096];
      const ssize_t got = ::read(fds[i], buf, sizeof buf);
      if (got > 0) {
        // Room left under the cap: with 100 bytes to spare and 4096 read, only 100 are kept; a
        // full sink keeps nothing but is still drained.
        const auto room = kCaptureLimit - std::min(kCaptureLimit, sinks[i]->size());
        sinks[i]->append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
      } else if (got == 0 || errno != EINTR) {
        fds[i] = -1;
      }
    }
  }
  if (timedOut) {
    // The child may hang on an engine that never answers; it must not outlive the check.
    ::kill(*pid, SIGKILL);
    (void)waitChild(*pid);
    return fail("timed out after "
                + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                + " s");
  }
  auto status = waitChild(*pid);
  if (!status) {
    return std::unexpected(status.error());
  }
  result.status = *status;
  return result;
}

} // namespace

CaptureRunner systemCaptureRunner(Environment env)
{
  return [env = std::move(env)](const Command& command, std::chrono::milliseconds limit) {
    return capture(env, command, limit);
  };
}

} // namespace util
