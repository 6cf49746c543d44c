/*
 * Runs real child processes through util::systemCaptureRunner, which takes an Environment and
 * returns a callable that runs a Command under a time limit. The callable gives back status,
 * stdout and stderr, or an error. The cases cover stream separation and exit status, the timeout
 * kill, the output cap with draining, exec failure, death by signal, and lookup of PATH and
 * environment only from the Environment passed in.
 */
#include "util/capture.hpp"
#include "util/environment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

util::Command sh(const std::string& script)
{
  return util::Command{.argv = {"/bin/sh", "-c", script}};
}

TEST(CaptureRunner, SeparatesStreamsAndKeepsTheStatus)
{
  const auto capture = util::systemCaptureRunner(util::processEnvironment());
  // `read x` hits end of input, which shows the child's stdin is empty rather than inherited. Exit
  // 3 comes back as a status, not as an error.
  auto r = capture(sh("echo out; echo err >&2; read x || echo no-input; exit 3"), 10s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 3);
  EXPECT_EQ(r->out, "out\nno-input\n");
  EXPECT_EQ(r->err, "err\n");
}

TEST(CaptureRunner, KillsAChildThatRunsPastTheLimit)
{
  const auto capture = util::systemCaptureRunner(util::processEnvironment());
  const auto start = std::chrono::steady_clock::now();
  auto r = capture(sh("echo partial; exec sleep 30"), 300ms);
  ASSERT_FALSE(r);
  // The 300 ms limit is reported in whole seconds, so it reads "0 s". The partial output is not
  // returned.
  EXPECT_EQ(r.error().message, "timed out after 0 s");
  // `exec` makes sleep the shell's own process. Finishing well under 5 s shows it was killed
  // instead of waited for over 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(CaptureRunner, KeepsAtMostTheLimitButDrainsTheRest)
{
  const auto capture = util::systemCaptureRunner(util::processEnvironment());
  // Twice the limit: a child that blocked on a full pipe would never end.
  auto r = capture(sh("head -c " + std::to_string(2 * util::kCaptureLimit) + " /dev/zero"), 20s);
  ASSERT_TRUE(r) << r.error().message;
  // The output is cut at kCaptureLimit, but the child still runs to completion.
  EXPECT_EQ(r->out.size(), util::kCaptureLimit);
}

TEST(CaptureRunner, MissingProgramAndSignal)
{
  const auto capture = util::systemCaptureRunner(util::processEnvironment());
  auto missing = capture(util::Command{.argv = {"/nonexistent/prog"}}, 1s);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("exec: \"/nonexistent/prog\""), std::string::npos);
  // The shell kills itself, and the runner reports an error starting with "signal: " instead of a
  // status.
  auto killed = capture(sh("kill -TERM $$"), 5s);
  ASSERT_FALSE(killed);
  EXPECT_TRUE(killed.error().message.starts_with("signal: ")) << killed.error().message;
}

// The program is looked up in the PATH of the environment seam, and the child gets exactly that
// environment, not the process's own.
TEST(CaptureRunner, TakesPathAndEnvironmentFromTheSeam)
{
  const std::vector<std::string> entries = {"PATH=/usr/bin:/bin", "KELVANE_SEAM=from the seam"};
  // The fake Environment answers only PATH in get, ignores set, and lists `vars` as its entries.
  auto seam = [](std::optional<std::string> path, std::vector<std::string> vars) {
    return util::Environment{
        .get = [path](const std::string& name) { return name == "PATH" ? path : std::nullopt; },
        .set = [](const std::string&, const std::string&) {},
        .entries = [vars] { return vars; },
    };
  };
  ::setenv("KELVANE_CAPTURE_TEST", "from the process", 1);
  auto r = util::systemCaptureRunner(seam("/usr/bin:/bin", entries))(util::Command{.argv = {"env"}},
                                                                     10s);
  ::unsetenv("KELVANE_CAPTURE_TEST");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NE(r->out.find("KELVANE_SEAM=from the seam\n"), std::string::npos) << r->out;
  EXPECT_EQ(r->out.find("KELVANE_CAPTURE_TEST"), std::string::npos) << r->out;

  // With no PATH, the bare name "sh" cannot be found even though /bin/sh exists.
  auto missing = util::systemCaptureRunner(seam(std::nullopt, {}))(
      util::Command{.argv = {"sh", "-c", "exit 0"}}, 1s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "exec: \"sh\": executable file not found in $PATH");
}

} // namespace
