/*
 * Tests the install stack steps against a FakeWorld. runDockerCompose pulls and then starts the
 * compose stack from the install directory, and it leaves the process in that directory. apiURLFor
 * picks the server address by install type. waitForAPIToBeAvailable polls the address on
 * whole-second ticks of fake time until it gets a 200 or passes a 120-second deadline.
 * openAPIURLInBrowser prints the closing messages and then reads one line. The fixtures swap the
 * fake runner's and HTTP client's handlers for closures over shared_ptr state, so the tests can
 * script answers, record what was asked and advance the fake clock to model slow requests.
 */
#include "engine/stack.hpp"

#include "fakes.hpp"
#include "fs_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using fakes::FakeWorld;
using fakes::status;

// apiURLFor gives this for a local install, and the polling tests send their requests to it.
const std::string kLocalURL = "http://127.0.0.1:8080";
// The two spaces after the colon are part of the expected output, which is compared byte for byte.
const std::string kWaiting = "Waiting for server to become available at:  " + kLocalURL + "\n";

// Keeps the test's working directory, which runDockerCompose changes for good.
class RunDockerCompose : public fs_fixture::TempDirTest
{
protected:
  void SetUp() override
  {
    TempDirTest::SetUp();
    // The directory is saved before any test calls runDockerCompose, so TearDown can put the
    // process back.
    oldCwd = fs::current_path();
    *w.runner.onRun = [cwds = cwds](const util::Command&) -> util::Result<int> {
      // The working directory is read at the moment each command runs, which is how the tests see
      // where compose was started. Returning 0 lets both steps succeed.
      cwds->push_back(fs::current_path().string());
      return 0;
    };
  }
  void TearDown() override
  {
    // The saved directory is restored before the base class removes the temporary one, so later
    // tests do not run from a removed directory.
    fs::current_path(oldCwd);
    TempDirTest::TearDown();
  }
  // Answers the compose commands in turn with `results`, recording the working directory.
  void answer(std::vector<util::Result<int>> results)
  {
    // Each command takes the next result from the front of the queue in turn. The queue is held by
    // shared_ptr so the closure and its copies use one list.
    auto queue = std::make_shared<std::vector<util::Result<int>>>(std::move(results));
    *w.runner.onRun = [queue, cwds = cwds](const util::Command&) -> util::Result<int> {
      cwds->push_back(fs::current_path().string());
      auto r = queue->front();
      queue->erase(queue->begin());
      return r;
    };
  }

  FakeWorld w;
  fs::path oldCwd;
  // Shared with the handler closures, so the recorded directories outlive each copy of a handler.
  std::shared_ptr<std::vector<std::string>> cwds = std::make_shared<std::vector<std::string>>();
};

// On success nothing is printed. Both steps run with stdin null and with stdout and stderr
// inherited, so compose writes to the installer's own terminal.
TEST_F(RunDockerCompose, PullsThenStartsInTheInstallDirectory)
{
  ASSERT_TRUE(engine::runDockerCompose(w.sys, dir_));
  EXPECT_EQ(w.out.str(), "");
  EXPECT_EQ(w.runner.argvs(),
            (std::vector<std::vector<std::string>>{{"docker", "compose", "pull"},
                                                   {"docker", "compose", "up", "-d", "--build"}}));
  for (const auto& call : *w.runner.calls) {
    EXPECT_FALSE(call.spawned);
    EXPECT_EQ(call.command.in, util::Stdio::null);
    EXPECT_EQ(call.command.out, util::Stdio::inherit);
    EXPECT_EQ(call.command.err, util::Stdio::inherit);
  }
  // current_path reports the resolved path, so the expected value is canonicalised in case the
  // temporary directory is reached through a symlink.
  const auto canonical = fs::canonical(dir_).string();
  EXPECT_EQ(*cwds, (std::vector<std::string>{canonical, canonical}));
  EXPECT_EQ(fs::current_path(), canonical); // the change lasts
}

// A nonzero exit code is reported as "exit status N" and a run error keeps its own message. A
// failed pull stops before "up", and every failure carries status 1.
TEST_F(RunDockerCompose, FailuresNameTheStepAndTheCause)
{
  struct Case
  {
    std::vector<util::Result<int>> results;
    std::size_t commandsRun;
    std::string output;
  };
  const std::string notFound = "exec: \"docker\": executable file not found in $PATH";
  const Case cases[] = {
      {{1}, 1, "Failed to pull Docker images: exit status 1\n"},
      {{util::fail(notFound)}, 1, "Failed to pull Docker images: " + notFound + "\n"},
      {{0, 2}, 2, "Failed to start Docker Compose: exit status 2\n"},
      {{0, util::fail("signal: Killed")}, 2, "Failed to start Docker Compose: signal: Killed\n"},
  };
  for (const auto& c : cases) {
    // Output and recorded calls are reset for each case. The working directory may already be the
    // install directory from the case before, which is harmless here.
    w.out.str("");
    w.runner.calls->clear();
    answer(c.results);
    const auto r = engine::runDockerCompose(w.sys, dir_);
    ASSERT_FALSE(r) << c.output;
    EXPECT_EQ(r.error().status, 1);
    EXPECT_EQ(w.out.str(), c.output);
    EXPECT_EQ(w.runner.calls->size(), c.commandsRun) << c.output;
  }
}

TEST_F(RunDockerCompose, MissingDirectoryStopsBeforeAnyCommand)
{
  // If the directory change fails, the message carries the system error text. No command is run
  // and the working directory stays as it was.
  const std::string missing = path("no/such");
  const auto r = engine::runDockerCompose(w.sys, missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(w.out.str(),
            "Failed to change directory to " + missing + ": No such file or directory\n");
  EXPECT_TRUE(w.runner.calls->empty());
  EXPECT_EQ(fs::current_path(), oldCwd);
}

// For a private network the host is the server name under the domain, over https. A local install
// ignores both and uses the fixed loopback address.
TEST(ApiURLFor, ChosenByTheInstallType)
{
  EXPECT_EQ(engine::apiURLFor(config::InstallType::privateNetwork, "myserver", "kelvane.test"),
            "https://myserver.kelvane.test");
  EXPECT_EQ(engine::apiURLFor(config::InstallType::local, "", "kelvane.test"), kLocalURL);
}

class ReadinessPoll : public testing::Test
{
protected:
  // Each recorded request carries the fake-clock time, in seconds, at which it was sent.
  std::vector<double> requestTimes() const
  {
    std::vector<double> out;
    for (const auto& r : *w.http.requests) {
      out.push_back(r.at);
    }
    return out;
  }
  // Answers the n-th request (from 0) through `script`, after `takes(n)` seconds of fake time.
  void serve(
      std::function<util::Result<util::HttpResponse>(std::size_t)> script,
      std::function<double(std::size_t)> takes = [](std::size_t) { return 0.0; })
  {
    // The counter is shared so the n passed to script and takes counts requests across every copy
    // of the handler.
    auto n = std::make_shared<std::size_t>(0);
    *w.http.onRequest = [n, script, takes, clock = w.clock](const util::HttpRequest&) {
      const auto i = (*n)++;
      // Advancing the clock inside the handler makes the request appear to last takes(i) seconds,
      // so the poller sees the later time when the request returns.
      clock.advance(std::chrono::duration_cast<util::Clock::Duration>(
          std::chrono::duration<double>(takes(i))));
      return script(i);
    };
  }

  FakeWorld w;
};

// Three 503s are followed by a 200 on the fourth request. The first request goes out after one
// second, not at once, so the requests land at 1, 2, 3 and 4.
TEST_F(ReadinessPoll, ReadyAtTheFirst200OneRequestPerSecond)
{
  serve(
      [](std::size_t i) -> util::Result<util::HttpResponse> { return status(i < 3 ? 503 : 200); });
  engine::waitForAPIToBeAvailable(w.sys, kLocalURL);
  EXPECT_EQ(w.out.str(), kWaiting + "Server is up!\n");
  EXPECT_EQ(requestTimes(), (std::vector<double>{1, 2, 3, 4}));
  const auto& first = w.http.requests->front().request;
  EXPECT_EQ(first.method, "GET");
  EXPECT_EQ(first.url, kLocalURL);
  EXPECT_TRUE(first.headers.empty());
  EXPECT_FALSE(first.body);
}

// Other 2xx codes, 3xx, 4xx and transport errors all count as not ready. Requests go out at 1
// through 119, and the loop then waits out the last second and stops at 120 without a request at
// the deadline.
TEST_F(ReadinessPoll, NoReadyAnswerTimesOutAt120Seconds)
{
  const util::Result<util::HttpResponse> answers[] = {status(204), status(404), status(301),
                                                      util::fail("connection refused")};
  for (const auto& answer : answers) {
    serve([answer](std::size_t) { return answer; });
    engine::waitForAPIToBeAvailable(w.sys, kLocalURL);
    EXPECT_EQ(w.out.str(), kWaiting + "Timeout reached. Server is not available.\n");
    EXPECT_EQ(w.http.requests->size(), 119u);
    EXPECT_DOUBLE_EQ(requestTimes().back(), 119.0);
    EXPECT_DOUBLE_EQ(w.clock.seconds(), 120.0);
    w.out.str("");
    w.http.requests->clear();
    *w.clock.now = fakes::FakeClock::kOrigin;
  }
}

// Request 118, the 119th, is sent at 119 seconds and takes 2.5, so its 200 arrives at 121.5, after
// the deadline, and still counts as ready.
TEST_F(ReadinessPoll, A200FromARequestUnderWayAtTheDeadlineCounts)
{
  serve(
      [](std::size_t i) -> util::Result<util::HttpResponse> { return status(i < 118 ? 404 : 200); },
      [](std::size_t i) { return i == 118 ? 2.5 : 0.0; });
  engine::waitForAPIToBeAvailable(w.sys, kLocalURL);
  EXPECT_EQ(w.out.str(), kWaiting + "Server is up!\n");
  EXPECT_DOUBLE_EQ(requestTimes().back(), 119.0);
  EXPECT_DOUBLE_EQ(w.clock.seconds(), 121.5);
}

TEST_F(ReadinessPoll, ARequestThatNeverAnswersIsBoundedByTheTimeLeft)
{
  // The server accepts and never answers: each request lasts until its own time limit.
  *w.http.onRequest =
      [clock = w.clock](const util::HttpRequest& r) -> util::Result<util::HttpResponse> {
    EXPECT_GT(r.timeout.count(), 0);
    // The handler uses the request's whole limit. The first request, sent at 1 second, gets 120 −
    // 1 + 3 = 122 seconds and returns at 123, past the deadline, so no second request is made.
    clock.advance(r.timeout);
    return util::fail("Timeout was reached");
  };
  engine::waitForAPIToBeAvailable(w.sys, kLocalURL);
  EXPECT_EQ(w.out.str(), kWaiting + "Timeout reached. Server is not available.\n");
  ASSERT_EQ(w.http.requests->size(), 1u);
  EXPECT_EQ(w.http.requests->front().request.timeout, std::chrono::milliseconds(122000));
  EXPECT_LE(w.clock.seconds(), 125.0);
}

TEST_F(ReadinessPoll, EveryTimeLimitIsTheTimeLeftPlusAGrace)
{
  serve([](std::size_t) -> util::Result<util::HttpResponse> { return status(404); });
  engine::waitForAPIToBeAvailable(w.sys, kLocalURL);
  for (const auto& r : *w.http.requests) {
    // For example, a request sent at 119 seconds gets (120 − 119 + 3) × 1000 = 4000 ms.
    EXPECT_EQ(r.request.timeout.count(), static_cast<long>((120 - r.at + 3) * 1000)) << r.at;
  }
}

// The first request, sent at 1, takes 3.5 seconds and ends at 4.5. The next goes out at the
// following tick, 5, rather than catching up at 2, 3 and 4. Later requests take 0.25 seconds and
// go at 6 and 7.
TEST_F(ReadinessPoll, NoBurstOfRequestsAfterASlowOne)
{
  serve([](std::size_t i) -> util::Result<util::HttpResponse> { return status(i < 3 ? 503 : 200); },
        [](std::size_t i) { return i == 0 ? 3.5 : 0.25; });
  engine::waitForAPIToBeAvailable(w.sys, kLocalURL);
  EXPECT_EQ(requestTimes(), (std::vector<double>{1, 5, 6, 7}));
}

// The first request, sent at 1, ends exactly at 2. That tick is not used, and the next request
// waits for 3.
TEST_F(ReadinessPoll, ARequestEndingExactlyOnATickWaitsForTheNextOne)
{
  serve([](std::size_t i) -> util::Result<util::HttpResponse> { return status(i < 2 ? 503 : 200); },
        [](std::size_t i) { return i == 0 ? 1.0 : 0.0; });
  engine::waitForAPIToBeAvailable(w.sys, kLocalURL);
  EXPECT_EQ(requestTimes(), (std::vector<double>{1, 3, 4}));
}

class OpenAPIURLInBrowser : public testing::TestWithParam<long>
{
};

TEST_P(OpenAPIURLInBrowser, ClosingMessagesFollowReadinessOrTimeOut)
{
  // The leading newline is the line the Enter prompt consumes, so "left over" must still be unread
  // afterwards.
  FakeWorld w("\nleft over\n");
  const long answer = GetParam();
  *w.http.onRequest = [answer](const util::HttpRequest&) -> util::Result<util::HttpResponse> {
    return status(answer);
  };
  engine::openAPIURLInBrowser(w.sys, config::InstallType::privateNetwork, "myserver",
                              "kelvane.test", "https://help.kelvane.test");
  const std::string url = "https://myserver.kelvane.test";
  const std::string outcome =
      answer == 200 ? "Server is up!\n" : "Timeout reached. Server is not available.\n";
  EXPECT_EQ(w.out.str(), "Waiting for server to become available at:  " + url + "\n" + outcome
                             + "You can access the server's admin interface at " + url + "\n"
                             + "A good first step is to create a user. Follow the online docs at "
                               "https://help.kelvane.test for more information.\n"
                               "Press Enter to close the installer.");
  EXPECT_EQ(w.http.requests->front().request.url, url);
  // Only the one line is read.
  std::string rest;
  std::getline(w.in, rest);
  EXPECT_EQ(rest, "left over");
}

// 200 makes the server ready on the first poll, and 503 runs the poll into its timeout.
INSTANTIATE_TEST_SUITE_P(ReadyOrNot, OpenAPIURLInBrowser, testing::Values(200L, 503L));

// With no input, reading the line hits end of input and the call returns instead of waiting.
TEST(OpenAPIURLInBrowserAtEndOfInput, ReturnsAtOnce)
{
  FakeWorld w("");
  *w.http.onRequest = [](const util::HttpRequest&) -> util::Result<util::HttpResponse> {
    return status(200);
  };
  engine::openAPIURLInBrowser(w.sys, config::InstallType::local, "", "kelvane.test",
                              "https://help.kelvane.test");
  EXPECT_TRUE(w.out.str().ends_with("Press Enter to close the installer."));
  EXPECT_TRUE(w.in.eof());
}

} // namespace
