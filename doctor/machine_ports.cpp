#include "doctor/checks.hpp"

#include <algorithm>

namespace doctor {

namespace {

// Processes through which an engine publishes container ports on the host.
bool isEngineProxy(std::string_view holder)
{
  for (std::string_view name : {"docker-proxy", "com.docker", "vpnkit", "rootlesskit"}) {
    if (holder.starts_with(name)) {
      return true;
    }
  }
  return false;
}

// macOS's AirPlay Receiver listens on 7000 inside ControlCenter (lsof shows "ControlCe").
bool mayBeAirPlay(Platform platform, int port, std::string_view holder)
{
  return platform == Platform::macOs && port == 7000
         && (holder.empty() || holder.starts_with("ControlCe"));
}

const ContainerState* ownPublisher(const std::vector<ContainerState>& own, int port)
{
  for (const auto& c : own) {
    if (c.state == "running"
        && std::ranges::find(c.publishedPorts, port) != c.publishedPorts.end()) {
      return &c;
    }
  }
  return nullptr;
}

} // namespace

Finding checkPorts(const Doctor& d, std::optional<InstallKind> kind,
                   const std::vector<ContainerState>& own)
{
  const std::string id = "machine.ports";
  std::vector<InstallKind> kinds;
  if (kind) {
    kinds.push_back(*kind);
  } else {
    kinds = {InstallKind::local, InstallKind::privateNetwork};
  }
  struct Need
  {
    int port;
    std::vector<InstallKind> kinds;
    std::string service;
  };
  std::vector<Need> needs;
  for (auto k : kinds) {
    const auto services = bundledServices(k);
    for (int port : publishedPorts(services)) {
      auto it = std::ranges::find(needs, port, &Need::port);
      if (it == needs.end()) {
        needs.push_back(Need{port, {k}, publisherOf(services, port)});
      } else {
        it->kinds.push_back(k);
        if (const auto other = publisherOf(services, port); other != it->service) {
          it->service += " or " + other;
        }
      }
    }
  }

  Verdict worst = Verdict::ok;
  std::vector<std::string> details;
  std::vector<std::string> nextSteps;
  std::vector<int> taken;
  int unknown = 0;
  for (const auto& need : needs) {
    std::string label = "port " + std::to_string(need.port) + " (" + need.service;
    if (need.kinds.size() < kinds.size()) {
      label += need.kinds.front() == InstallKind::local ? ", local installs only"
                                                        : ", private-network installs only";
    }
    label += "): ";
    const PortUse use = d.probes.probePort(need.port);
    if (use.state == PortUse::State::free) {
      details.push_back(label + "free");
      continue;
    }
    if (use.state == PortUse::State::unknown) {
      details.push_back(label + "not tested: " + use.why);
      ++unknown;
      continue;
    }
    if (const auto* c = ownPublisher(own, need.port)) {
      details.push_back(label + "held by this install's " + c->service + " (fine)");
      continue;
    }
    taken.push_back(need.port);
    // A port every install type needs (or the known install's own) stops the stack; one that
    // only the other type needs is a warning before the choice is made.
    worst = worse(worst, need.kinds.size() == kinds.size() ? Verdict::fail : Verdict::warn);
    std::string who =
        use.holder.empty() ? "another program (the system does not say which)" : use.holder;
    if (isEngineProxy(use.holder)) {
      who += ", publishing a port of another container";
      nextSteps.push_back("find the container with docker ps --filter publish="
                          + std::to_string(need.port) + " and stop it");
    } else if (mayBeAirPlay(d.probes.platform, need.port, use.holder)) {
      who += ", most likely macOS's AirPlay Receiver";
      nextSteps.push_back("turn off AirPlay Receiver in System Settings > General > AirDrop & "
                          "Handoff");
    } else {
      nextSteps.push_back("stop the program that holds port " + std::to_string(need.port));
    }
    details.push_back(label + "held by " + who);
  }

  std::string next;
  for (const auto& step : nextSteps) {
    next += (next.empty() ? "" : "; ") + step;
  }
  Finding f;
  if (taken.empty() && unknown == static_cast<int>(needs.size()) && !needs.empty()) {
    f = skipped(id, "the ports could not be tested");
  } else if (taken.empty()) {
    f = ok(id, unknown == 0 ? "every port the stack publishes is free or its own"
                            : "no port is held by another program; some could not be tested");
  } else {
    std::string list;
    for (int p : taken) {
      list += (list.empty() ? "" : ", ") + std::to_string(p);
    }
    f = Finding{id, worst, "held by another program: " + list, {}, next};
  }
  f.details = std::move(details);
  return f;
}

} // namespace doctor
