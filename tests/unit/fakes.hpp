#pragma once

// The fakes of the unit tests, one for each seam of util::System that a test scripts: clock,
// process runner, HTTP client, random source, environment and console. makeSystem is the one
// way a test builds a System, from seams named in `Seams`; FakeWorld builds one from the fakes
// here. They are deliberately dumb: each records what it was asked and answers from a script
// the test sets.

#include "util/system.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace fakes {

using namespace std::chrono_literals;

// A clock whose `sleep` only advances `now`. Times are read back as seconds since the start.
struct FakeClock
{
  using TimePoint = util::Clock::TimePoint;
  static constexpr TimePoint kOrigin = TimePoint{} + 1000h;

  std::shared_ptr<TimePoint> now = std::make_shared<TimePoint>(kOrigin);
  std::shared_ptr<std::vector<double>> sleeps = std::make_shared<std::vector<double>>();

  util::Clock clock() const
  {
    return util::Clock{
        .now = [now = now] { return *now; },
        .sleep =
            [now = now, sleeps = sleeps](util::Clock::Duration d) {
              sleeps->push_back(std::chrono::duration<double>(d).count());
              *now += d;
            },
    };
  }
  double seconds() const
  {
    return std::chrono::duration<double>(*now - kOrigin).count();
  }
  void advance(util::Clock::Duration d) const
  {
    *now += d;
  }
};

struct RecordedCommand
{
  util::Command command;
  double at; // fake seconds
  bool spawned;
};

// A runner that records every command and answers `run` and `spawn` through the scripts.
struct FakeRunner
{
  std::shared_ptr<std::vector<RecordedCommand>> calls =
      std::make_shared<std::vector<RecordedCommand>>();
  std::shared_ptr<std::function<util::Result<int>(const util::Command&)>> onRun =
      std::make_shared<std::function<util::Result<int>(const util::Command&)>>(
          [](const util::Command&) -> util::Result<int> { return 0; });
  std::shared_ptr<std::function<util::Status(const util::Command&)>> onSpawn =
      std::make_shared<std::function<util::Status(const util::Command&)>>(
          [](const util::Command&) -> util::Status { return {}; });

  util::ProcessRunner runner(const FakeClock& clock) const
  {
    return util::ProcessRunner{
        .run =
            [calls = calls, onRun = onRun, clock](const util::Command& c) {
              calls->push_back({c, clock.seconds(), false});
              return (*onRun)(c);
            },
        .spawn =
            [calls = calls, onSpawn = onSpawn, clock](const util::Command& c) {
              calls->push_back({c, clock.seconds(), true});
              return (*onSpawn)(c);
            },
    };
  }

  std::vector<std::vector<std::string>> argvs() const
  {
    std::vector<std::vector<std::string>> out;
    for (const auto& call : *calls) {
      out.push_back(call.command.argv);
    }
    return out;
  }
};

struct RecordedRequest
{
  util::HttpRequest request;
  double at; // fake seconds when it was sent
};

// An HTTP client that records every request and answers through `onRequest`, which may advance
// the fake clock to stand for the time the exchange takes.
struct FakeHttp
{
  std::shared_ptr<std::vector<RecordedRequest>> requests =
      std::make_shared<std::vector<RecordedRequest>>();
  std::shared_ptr<std::function<util::Result<util::HttpResponse>(const util::HttpRequest&)>>
      onRequest = std::make_shared<
          std::function<util::Result<util::HttpResponse>(const util::HttpRequest&)>>(
          [](const util::HttpRequest&) -> util::Result<util::HttpResponse> {
            return util::fail("connection refused");
          });

  util::HttpClient client(const FakeClock& clock) const
  {
    return [requests = requests, onRequest = onRequest, clock](const util::HttpRequest& r) {
      requests->push_back({r, clock.seconds()});
      return (*onRequest)(r);
    };
  }
};

// An HTTP client that records every request and answers with the next scripted result, or
// with the error "no scripted answer" when the script has run out. Unlike FakeHttp it needs no
// clock: for the clients of one exchange after another (provider, echo services, downloads).
struct RecordingHttp
{
  std::shared_ptr<std::vector<util::HttpRequest>> requests =
      std::make_shared<std::vector<util::HttpRequest>>();
  std::shared_ptr<std::deque<util::Result<util::HttpResponse>>> answers =
      std::make_shared<std::deque<util::Result<util::HttpResponse>>>();

  void answer(long status, std::string body = {})
  {
    answers->push_back(util::HttpResponse{status, std::move(body), std::nullopt, std::nullopt});
  }

  util::HttpClient client() const
  {
    return [requests = requests, answers = answers](
               const util::HttpRequest& request) -> util::Result<util::HttpResponse> {
      requests->push_back(request);
      if (answers->empty()) {
        return util::fail("no scripted answer");
      }
      auto next = answers->front();
      answers->pop_front();
      return next;
    };
  }
};

inline util::HttpResponse status(long code)
{
  util::HttpResponse r;
  r.status = code;
  return r;
}

// A random source that hands out the 32-bit values queued in `values`, big-endian, one value
// per 4-byte request, and fails with "entropy pool exhausted" once the queue is empty (or when
// asked for another size). `requests` counts every request.
struct ScriptedRandom
{
  std::shared_ptr<std::deque<std::uint32_t>> values = std::make_shared<std::deque<std::uint32_t>>();
  std::shared_ptr<int> requests = std::make_shared<int>(0);

  util::RandomSource source() const
  {
    return [values = values, requests = requests](std::span<std::uint8_t> buffer) -> util::Status {
      ++*requests;
      if (values->empty() || buffer.size() != 4) {
        return util::fail("entropy pool exhausted");
      }
      const std::uint32_t v = values->front();
      values->pop_front();
      buffer[0] = static_cast<std::uint8_t>(v >> 24);
      buffer[1] = static_cast<std::uint8_t>(v >> 16);
      buffer[2] = static_cast<std::uint8_t>(v >> 8);
      buffer[3] = static_cast<std::uint8_t>(v);
      return {};
    };
  }
};

// An environment in a map: nullopt for unset, "" for set to the empty text. The name of every
// variable read is kept in `reads`.
struct FakeEnvironment
{
  std::shared_ptr<std::map<std::string, std::string>> vars =
      std::make_shared<std::map<std::string, std::string>>();
  std::shared_ptr<std::set<std::string>> reads = std::make_shared<std::set<std::string>>();

  util::Environment seam() const
  {
    return {
        .get = [vars = vars, reads = reads](const std::string& name) -> std::optional<std::string> {
          reads->insert(name);
          const auto it = vars->find(name);
          return it == vars->end() ? std::nullopt : std::optional(it->second);
        },
        .set = [vars = vars](const std::string& name,
                             const std::string& value) { (*vars)[name] = value; },
        .entries =
            [vars = vars] {
              std::vector<std::string> all;
              for (const auto& [name, value] : *vars) {
                all.push_back(name + "=" + value);
              }
              return all;
            },
    };
  }
};

// A console that reads the scripted `in` and keeps everything written in `out`.
struct FakeConsole
{
  std::istringstream in;
  std::ostringstream out;

  explicit FakeConsole(std::string input = "") : in(std::move(input)) {}

  util::Console console()
  {
    return {in, out};
  }
};

// The seams of a util::System besides the console, by name. A seam a test leaves out stays
// empty: a step that reaches it throws std::bad_function_call, which fails the test.
struct Seams
{
  util::ProcessRunner processes{};
  util::Clock clock{};
  util::HttpClient http{};
  util::Environment env{};
  util::RandomSource random{};
  util::InterfaceLister interfaces{};
  util::HostLookup lookupHost{};
};

// The System of a test: `console` and the `seams` it names.
inline util::System makeSystem(util::Console console, Seams seams = {})
{
  return util::System{
      .console = console,
      .processes = std::move(seams.processes),
      .clock = std::move(seams.clock),
      .http = std::move(seams.http),
      .env = std::move(seams.env),
      .random = std::move(seams.random),
      .interfaces = std::move(seams.interfaces),
      .lookupHost = std::move(seams.lookupHost),
  };
}

// One run's world: a fake console, the clock, runner, HTTP client and environment fakes above,
// and `sys` built from them. The other seams stay empty.
struct FakeWorld : FakeConsole
{
  FakeClock clock;
  FakeRunner runner;
  FakeHttp http;
  FakeEnvironment env;
  util::System sys;

  explicit FakeWorld(std::string input = "")
      : FakeConsole(std::move(input)),
        sys(makeSystem(console(), {
                                      .processes = runner.runner(clock),
                                      .clock = clock.clock(),
                                      .http = http.client(clock),
                                      .env = env.seam(),
                                  }))
  {
  }
};

} // namespace fakes
