#include "util/capture.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

util::Command sh(const std::string& script)
{
  return util::Command{.argv = {"/bin/sh", "-c", script}};
}

TEST(CaptureRunner, SeparatesStreamsAndKeepsTheStatus)
{
  const auto capture = util::systemCaptureRunner();
  auto r = capture(sh("echo out; echo err >&2; read x || echo no-input; exit 3"), 10s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 3);
  EXPECT_EQ(r->out, "out\nno-input\n");
  EXPECT_EQ(r->err, "err\n");
}

TEST(CaptureRunner, KillsAChildThatRunsPastTheLimit)
{
  const auto capture = util::systemCaptureRunner();
  const auto start = std::chrono::steady_clock::now();
  auto r = capture(sh("echo partial; exec sleep 30"), 300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "timed out after 0 s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(CaptureRunner, KeepsAtMostTheLimitButDrainsTheRest)
{
  const auto capture = util::systemCaptureRunner();
  // Twice the limit: a child that blocked on a full pipe would never end.
  auto r = capture(sh("head -c " + std::to_string(2 * util::kCaptureLimit) + " /dev/zero"), 20s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out.size(), util::kCaptureLimit);
}

TEST(CaptureRunner, MissingProgramAndSignal)
{
  const auto capture = util::systemCaptureRunner();
  auto missing = capture(util::Command{.argv = {"/nonexistent/prog"}}, 1s);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("exec: \"/nonexistent/prog\""), std::string::npos);
  auto killed = capture(sh("kill -TERM $$"), 5s);
  ASSERT_FALSE(killed);
  EXPECT_TRUE(killed.error().message.starts_with("signal: ")) << killed.error().message;
}

} // namespace
