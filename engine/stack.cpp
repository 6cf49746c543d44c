#include "engine/stack.hpp"

#include "util/console_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace engine {

namespace {

using namespace std::chrono_literals;
using Clock = util::Clock;

constexpr auto kDeadline = 120s;
constexpr auto kTick = 1s;
// A request still under way when the deadline passes may finish within this much more, so a
// server that accepts connections and never answers cannot hold the poll for ever.
constexpr auto kRequestGrace = 3s;

util::Command compose(std::vector<std::string> args)
{
  std::vector<std::string> argv{"docker", "compose"};
  argv.insert(argv.end(), args.begin(), args.end());
  return util::Command{
      .argv = std::move(argv),
      .in = util::Stdio::null,
      .out = util::Stdio::inherit,
      .err = util::Stdio::inherit,
  };
}

// The first tick after `now`: ticks fall due every second from `start`, and those missed while
// a request was under way are dropped rather than caught up in a burst.
Clock::TimePoint nextTickAfter(Clock::TimePoint start, Clock::TimePoint now)
{
  const auto elapsed = now - start;
  return start + (elapsed / kTick + 1) * kTick;
}

enum class Poll { ready, notReady };

Poll requestOnce(util::System& sys, const std::string& apiURL, Clock::Duration left)
{
  const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(left + kRequestGrace);
  util::HttpRequest request;
  request.url = apiURL;
  request.timeout = timeout;
  auto response = sys.http(request);
  if (response && response->status == 200) {
    return Poll::ready;
  }
  return Poll::notReady;
}

} // namespace

util::StepResult<> runDockerCompose(util::System& sys, const std::string& baseDir)
{
  auto& out = sys.console.out;
  if (::chdir(baseDir.c_str()) != 0) {
    out << "Failed to change directory to " << baseDir << ": " << util::errnoText(errno) << "\n";
    return util::stop();
  }
  if (auto pulled = util::runToSuccess(sys.processes, compose({"pull"})); !pulled) {
    out << "Failed to pull Docker images: " << pulled.error().message << "\n";
    return util::stop();
  }
  if (auto up = util::runToSuccess(sys.processes, compose({"up", "-d", "--build"})); !up) {
    out << "Failed to start Docker Compose: " << up.error().message << "\n";
    return util::stop();
  }
  return {};
}

void waitForAPIToBeAvailable(util::System& sys, const std::string& apiURL)
{
  const auto start = sys.clock.now();
  const auto deadline = start + kDeadline;
  auto tick = start + kTick;
  sys.console.out << "Waiting for server to become available at:  " << apiURL << "\n";
  while (true) {
    const auto now = sys.clock.now();
    // A tick due at the very moment of the deadline loses to it.
    if (tick >= deadline) {
      if (now < deadline) {
        sys.clock.sleep(deadline - now);
      }
      sys.console.out << "Timeout reached. Server is not available.\n";
      return;
    }
    if (now < tick) {
      sys.clock.sleep(tick - now);
    }
    if (requestOnce(sys, apiURL, deadline - sys.clock.now()) == Poll::ready) {
      sys.console.out << "Server is up!\n";
      return;
    }
    tick = nextTickAfter(start, sys.clock.now());
  }
}

std::string apiURLFor(config::InstallType installType, std::string_view domain,
                      std::string_view providerDomain)
{
  if (installType == config::InstallType::privateNetwork) {
    return "https://" + std::string(domain) + "." + std::string(providerDomain);
  }
  return "http://127.0.0.1:8080";
}

void openAPIURLInBrowser(util::System& sys, config::InstallType installType,
                         std::string_view domain, std::string_view providerDomain,
                         std::string_view helpUrl)
{
  const auto apiURL = apiURLFor(installType, domain, providerDomain);
  waitForAPIToBeAvailable(sys, apiURL);
  auto& out = sys.console.out;
  out << "You can access the server's admin interface at " << apiURL << "\n";
  out << "A good first step is to create a user. Follow the online docs at " << helpUrl
      << " for more information.\nPress Enter to close the installer.";
  (void)util::readLine(sys.console.in);
}

} // namespace engine
