/*
 * Reads the state of an install's containers through docker compose and requests the install's
 * readiness URL. parseComposePs turns "docker compose ps" JSON into ContainerState records through
 * containerFrom. checkStack runs ps in the install directory and hands the parsed list back
 * through its out parameter. It then matches each expected service to a container and gathers log
 * tails for those that fail. checkReadiness derives the install's label from its DNS name and
 * requests the URL from engine::apiURLFor.
 */
#include "doctor/checks.hpp"

#include "engine/stack.hpp"
#include "util/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace doctor {

namespace {

constexpr int kLogLines = 20;

ContainerState containerFrom(const nlohmann::json& j)
{
  ContainerState c;
  // An absent key gives "", so a container without a health check has an empty health.
  c.service = j.value("Service", "");
  c.state = j.value("State", "");
  c.health = j.value("Health", "");
  if (auto code = j.find("ExitCode"); code != j.end() && code->is_number_integer()) {
    c.exitCode = code->get<int>();
  }
  if (auto pubs = j.find("Publishers"); pubs != j.end() && pubs->is_array()) {
    for (const auto& p : *pubs) {
      if (p.is_object()) {
        const int port = p.value("PublishedPort", 0);
        // Only positive ports are kept, and a port listed by several publishers is kept once.
        if (port > 0 && std::ranges::find(c.publishedPorts, port) == c.publishedPorts.end()) {
          c.publishedPorts.push_back(port);
        }
      }
    }
  }
  return c;
}

util::Command composeIn(const std::string& dir, std::vector<std::string> args)
{
  // --project-directory makes compose use the files in dir, whatever the current directory is.
  std::vector<std::string> argv{"docker", "compose", "--project-directory", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  return util::Command{.argv = std::move(argv)};
}

} // namespace

util::Result<std::vector<ContainerState>> parseComposePs(std::string_view text)
{
  std::vector<ContainerState> containers;
  text = util::trimSpace(text);
  // Empty output means no containers, not an error.
  if (text.empty()) {
    return containers;
  }
  // Compose before 2.21 prints one array; later versions one object per line.
  if (text.front() == '[') {
    // With exceptions turned off, invalid JSON yields a discarded value, which is not an array, so
    // it takes the error path.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_array()) {
      return util::fail("docker compose ps printed no JSON array");
    }
    for (const auto& j : doc) {
      // In the array form, an element that is not an object is skipped; in the line form, such a
      // line is an error.
      if (j.is_object()) {
        containers.push_back(containerFrom(j));
      }
    }
    return containers;
  }
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const auto line = util::trimSpace(text.substr(0, nl));
    // Moves past the newline, or to the end when the last line has none.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty()) {
      continue;
    }
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) {
      return util::fail("docker compose ps printed a line that is no JSON object");
    }
    containers.push_back(containerFrom(j));
  }
  return containers;
}

Finding checkStack(const Doctor& d, const std::string& dir, bool engineAnswers,
                   const std::vector<ServiceFacts>& services,
                   std::vector<ContainerState>& containers)
{
  const std::string id = "install.stack";
  if (!engineAnswers) {
    return skipped(id, "the engine does not answer");
  }
  // --all lists exited containers too, with their exit codes.
  auto ps = d.probes.capture(composeIn(dir, {"ps", "--all", "--format", "json"}), kDockerLimit);
  if (!ps || ps->status != 0) {
    auto f = failed(id,
                    "docker compose ps failed: "
                        + (ps ? "exit status " + std::to_string(ps->status) : ps.error().message),
                    "run docker compose ps in " + dir + " to see why");
    if (ps) {
      const auto err = util::trimSpace(ps->err);
      if (!err.empty()) {
        // Only the first line of stderr goes into the details.
        f.details.emplace_back(err.substr(0, err.find('\n')));
      }
    }
    return f;
  }
  auto parsed = parseComposePs(ps->out);
  if (!parsed) {
    return failed(id, parsed.error().message);
  }
  // Stored before any verdict, so the caller gets the containers even when this check then fails.
  containers = std::move(*parsed);
  const std::string up = "cd " + dir + " && docker compose up -d";
  if (containers.empty()) {
    return failed(id, "the stack has no containers: it was never started or was taken down", up);
  }

  std::vector<std::string> bad;
  std::vector<std::string> details;
  bool starting = false;
  for (const auto& s : services) {
    // The first container carrying the service's name is judged; any later ones are ignored.
    auto it = std::ranges::find(containers, s.name, &ContainerState::service);
    if (it == containers.end()) {
      bad.push_back(s.name);
      details.push_back(s.name + ": no container");
      continue;
    }
    const auto& c = *it;
    const bool running = c.state == "running";
    // A running container whose health check is still starting is not counted as bad, and it
    // yields a warning only if nothing worse turns up.
    if (running && c.health == "starting") {
      starting = true;
      details.push_back(s.name + ": running, health check still starting");
      continue;
    }
    // Running with no health check, or with "healthy", passes.
    if (running && c.health != "unhealthy") {
      details.push_back(s.name + ": running" + (c.health.empty() ? "" : ", " + c.health));
      continue;
    }
    bad.push_back(s.name);
    std::string line = s.name + ": " + (c.state.empty() ? "unknown state" : c.state);
    if (!c.health.empty()) {
      line += ", " + c.health;
    }
    if (!running) {
      // The exit code is shown only for a container that is not running.
      line += ", exit code " + std::to_string(c.exitCode);
    }
    details.push_back(line);
    auto logs = d.probes.capture(
        composeIn(dir, {"logs", "--no-color", "--tail", std::to_string(kLogLines), s.name}),
        kDockerLimit);
    // Only a failure to run the command stops the log lines; with a nonzero status, whatever
    // stdout held is still shown.
    if (!logs) {
      details.push_back("  (logs unavailable: " + logs.error().message + ")");
      continue;
    }
    std::string_view text = logs->out;
    while (!text.empty()) {
      const auto nl = text.find('\n');
      details.push_back("  | " + std::string(text.substr(0, nl)));
      text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
  }
  Finding f;
  // Any bad service outweighs services that are still starting.
  if (!bad.empty()) {
    std::string list;
    for (const auto& b : bad) {
      list += (list.empty() ? "" : ", ") + b;
    }
    f = failed(id, "not running or not healthy: " + list,
               "read the services' log lines in the details; then cd " + dir
                   + " && docker compose up -d, or docker "
                     "compose logs SERVICE for more");
  } else if (starting) {
    f = warn(id, "every service runs; some health checks are still starting",
             "wait a minute and run this again");
  } else {
    f = ok(id, "all " + std::to_string(services.size()) + " services run and are healthy");
  }
  f.details = std::move(details);
  return f;
}

Finding checkReadiness(const Doctor& d, std::optional<InstallKind> kind, const std::string& dnsName)
{
  const std::string id = "install.readiness";
  if (!kind) {
    return skipped(id, "install type unknown");
  }
  std::string label;
  if (*kind == InstallKind::privateNetwork) {
    const std::string suffix = "." + std::string(d.settings.providerDomain);
    // For "box.example.net" with the domain "example.net", the suffix is ".example.net" and the
    // label is "box"; a name that is only the suffix fails the size test.
    if (dnsName.size() <= suffix.size() || !dnsName.ends_with(suffix)) {
      return skipped(id, "the install's DNS name is not under "
                             + std::string(d.settings.providerDomain));
    }
    label = dnsName.substr(0, dnsName.size() - suffix.size());
  }
  // A local install passes an empty label.
  const std::string url = engine::apiURLFor(*kind, label, d.settings.providerDomain);
  util::HttpRequest request;
  request.url = url;
  request.timeout = kNetworkLimit;
  auto r = d.sys.http(request);
  if (!r) {
    return failed(id, url + " does not answer: " + r.error().message,
                  "see install.stack; the server needs a few minutes after the stack starts");
  }
  // Any status other than 200 fails, other 2xx codes included.
  if (r->status != 200) {
    return failed(id, url + " answers HTTP " + std::to_string(r->status) + ", not 200",
                  "the server may still be starting: wait a minute and run this again");
  }
  return ok(id, url + " answers 200");
}

} // namespace doctor
