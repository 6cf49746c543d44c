#pragma once

// A scripted world for the doctor's checks: docker commands answered from a table keyed by their
// arguments, ports, disk space, the wall clock and HTTP answered from maps. Deliberately dumb;
// the HTTP fakes lock because the network checks send their requests side by side.

#include "doctor/checks.hpp"
#include "fakes.hpp"

#include <map>
#include <mutex>
#include <string>

namespace doctortest {

using namespace std::chrono_literals;

// "docker compose version" for {"docker", "compose", "version"}.
inline std::string joined(const std::vector<std::string>& argv)
{
  std::string s;
  for (const auto& a : argv) {
    s += (s.empty() ? "" : " ") + a;
  }
  return s;
}

inline util::Captured exited(int status, std::string out = "", std::string err = "")
{
  return util::Captured{status, std::move(out), std::move(err)};
}

// A healthy engine's `docker info` JSON with `memGiB` of memory and `cpus` CPUs.
inline std::string infoJson(double memGiB = 16, int cpus = 8)
{
  return R"({"ServerVersion":"27.3.1","OperatingSystem":"Docker Desktop","NCPU":)"
         + std::to_string(cpus) + R"(,"MemTotal":)"
         + std::to_string(static_cast<std::uint64_t>(memGiB * 1024 * 1024 * 1024))
         + R"(,"ClientInfo":{"Context":"desktop-linux"}})";
}

// Everything a finding says, one line each: its summary, next step and details.
inline std::string allText(const doctor::Finding& f)
{
  std::string s = f.summary + "\n" + f.next;
  for (const auto& d : f.details) {
    s += "\n" + d;
  }
  return s;
}

struct DoctorWorld
{
  fakes::FakeWorld world;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  // Answers by joined argv; a missing entry fails to start, like a missing program.
  std::shared_ptr<std::map<std::string, util::Result<util::Captured>>> commands =
      std::make_shared<std::map<std::string, util::Result<util::Captured>>>();
  std::shared_ptr<std::vector<std::string>> ran = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::map<int, doctor::PortUse>> ports =
      std::make_shared<std::map<int, doctor::PortUse>>();
  std::shared_ptr<std::map<std::string, util::Result<util::HttpResponse>>> http =
      std::make_shared<std::map<std::string, util::Result<util::HttpResponse>>>();
  std::shared_ptr<std::vector<util::HttpRequest>> requests =
      std::make_shared<std::vector<util::HttpRequest>>();
  std::shared_ptr<std::uint64_t> freeBytes = std::make_shared<std::uint64_t>(100ull << 30);
  std::chrono::system_clock::time_point wallNow =
      std::chrono::system_clock::from_time_t(1'800'000'000);
  doctor::Probes probes;
  doctor::Settings settings{
      .version = "9.9.9",
      .providerDomain = "kelvane.test",
      .providerApiUrl = "https://provider.kelvane.test/api",
      .ipEchoUrls = {"https://echo1.test/", "https://echo2.test/", "https://echo3.test/"},
  };

  explicit DoctorWorld(doctor::Platform platform = doctor::Platform::linuxOs)
  {
    world.sys.http = [lock = lock, http = http, requests = requests](
                         const util::HttpRequest& r) -> util::Result<util::HttpResponse> {
      std::lock_guard<std::mutex> guard(*lock);
      requests->push_back(r);
      const auto it = http->find(r.url);
      return it == http->end() ? util::fail("Could not resolve host") : it->second;
    };
    probes.platform = platform;
    probes.capture = [commands = commands, ran = ran](const util::Command& c,
                                                      std::chrono::milliseconds) {
      ran->push_back(joined(c.argv));
      const auto it = commands->find(joined(c.argv));
      return it == commands->end()
                 ? util::Result<util::Captured>(util::fail(
                       "exec: \"" + c.argv.front() + "\": executable file not found in $PATH"))
                 : it->second;
    };
    probes.freeBytes = [freeBytes = freeBytes](const std::string&) -> util::Result<std::uint64_t> {
      return *freeBytes;
    };
    probes.probePort = [ports = ports](int port) {
      const auto it = ports->find(port);
      return it == ports->end() ? doctor::PortUse{doctor::PortUse::State::free, "", ""}
                                : it->second;
    };
    probes.wallClock = [this] { return wallNow; };
  }
  DoctorWorld(const DoctorWorld&) = delete;
  DoctorWorld& operator=(const DoctorWorld&) = delete;

  doctor::Doctor doctor()
  {
    return doctor::Doctor{world.sys, probes, settings};
  }

  void answer(const std::string& command, util::Result<util::Captured> result)
  {
    (*commands)[command] = std::move(result);
  }

  void setEnv(const std::string& name, const std::string& value)
  {
    (*world.env.vars)[name] = value;
  }
};

} // namespace doctortest
