/*
 * Checks the docker tooling on this machine: the CLI on PATH, whether the engine answers "docker
 * info", and whether Compose v2 runs. engineVerdict runs nothing itself and judges a captured run.
 * It reads the JSON that docker info prints and fills EngineFacts on success. Otherwise it
 * combines stderr with ServerErrors and picks one cause and hint. checkEngine and checkCompose are
 * skipped when the CLI was not found, so callers pass them the outcome of checkDockerOnPath.
 */
#include "doctor/checks.hpp"

#include "util/text.hpp"

#include <nlohmann/json.hpp>

namespace doctor {

namespace {

std::string firstLine(std::string_view text)
{
  text = util::trimSpace(text);
  return std::string(text.substr(0, text.find('\n')));
}

bool contains(std::string_view text, std::string_view part)
{
  // Only the text is lowered, so each part passed in must already be lowercase.
  return util::toLower(text).find(part) != std::string::npos;
}

// The endpoint named in "Cannot connect to the Docker daemon at unix:///var/run/docker.sock."
// or "... daemon socket at unix:///var/run/docker.sock: ..."; "" when none is named.
std::string endpointIn(std::string_view text)
{
  // The markers are tried in order, and the first one followed by a URL scheme wins.
  for (std::string_view marker : {"daemon at ", "daemon socket at ", "during connect: "}) {
    const auto at = text.find(marker);
    if (at == std::string_view::npos) {
      continue;
    }
    std::string_view rest = text.substr(at + marker.size());
    const auto scheme = rest.find("://");
    if (scheme == std::string_view::npos) {
      continue;
    }
    auto end = rest.find_first_of(" \n", scheme);
    std::string_view endpoint = rest.substr(0, end);
    while (!endpoint.empty() && (endpoint.back() == '.' || endpoint.back() == ':')) {
      endpoint.remove_suffix(1);
    }
    return std::string(endpoint);
  }
  return "";
}

bool isDefaultContext(std::string_view context)
{
  // These contexts count as the local engine: they are neither shown nor blamed.
  return context.empty() || context == "default" || context == "desktop-linux";
}

std::string startHint(Platform platform)
{
  return platform == Platform::macOs ? "start Docker Desktop (open -a Docker) and run this again"
                                     : "start the engine (sudo systemctl start docker) and run "
                                       "this again";
}

} // namespace

Finding checkDockerOnPath(const Doctor& d)
{
  // PATH is read from d.sys.env rather than the process environment.
  auto found = util::lookPath("docker", d.sys.env.get("PATH"));
  if (!found) {
    auto f =
        failed("machine.docker", "docker is not on PATH",
               d.probes.platform == Platform::macOs
                   ? "install Docker Desktop (https://docs.docker.com/desktop/) and open it once"
                   : "install the docker engine and CLI from your distribution or docker.com");
    f.details.push_back(found.error().message);
    return f;
  }
  return ok("machine.docker", "docker found at " + *found);
}

Finding engineVerdict(const util::Result<util::Captured>& run, Platform platform,
                      const std::optional<std::string>& dockerHost, EngineFacts& facts)
{
  const std::string id = "machine.engine";
  if (!run) {
    auto f = failed(id, "docker info could not run: " + run.error().message, startHint(platform));
    return f;
  }
  std::string context;
  std::vector<std::string> serverErrors;
  // With exceptions turned off, output that is not a JSON object skips to the failure analysis,
  // which relies on stderr alone.
  if (auto doc = nlohmann::json::parse(run->out, nullptr, false); doc.is_object()) {
    if (auto client = doc.find("ClientInfo"); client != doc.end() && client->is_object()) {
      context = client->value("Context", "");
    }
    if (auto errs = doc.find("ServerErrors"); errs != doc.end() && errs->is_array()) {
      for (const auto& e : *errs) {
        if (e.is_string()) {
          serverErrors.push_back(e.get<std::string>());
        }
      }
    }
    const auto version = doc.value("ServerVersion", "");
    // A run counts as the engine answering only when the exit status is 0, there are no server
    // errors and a server version is present.
    if (run->status == 0 && serverErrors.empty() && !version.empty()) {
      facts.answers = true;
      facts.serverVersion = version;
      facts.operatingSystem = doc.value("OperatingSystem", "");
      if (auto n = doc.find("NCPU"); n != doc.end() && n->is_number_integer()) {
        facts.cpus = n->get<int>();
      }
      // MemTotal is taken only as an unsigned integer; any other form leaves memoryBytes empty.
      if (auto m = doc.find("MemTotal"); m != doc.end() && m->is_number_unsigned()) {
        facts.memoryBytes = m->get<std::uint64_t>();
      }
      auto f = ok(id, "the engine answers: " + facts.operatingSystem + ", server " + version);
      if (!isDefaultContext(context)) {
        f.details.push_back("docker context: " + context);
      }
      return f;
    }
  }
  // Stderr and each server error are joined with newlines, so the phrase tests and endpointIn see
  // all of them.
  std::string why = run->err;
  for (const auto& e : serverErrors) {
    why += "\n" + e;
  }
  const std::string endpoint = endpointIn(why);
  Finding f;
  // The order of the tests sets their priority. With DOCKER_HOST set and "permission denied" in
  // the text, the permission message is the one given.
  if (contains(why, "permission denied")) {
    f = failed(id,
               "permission denied on the engine's socket"
                   + (endpoint.empty() ? std::string() : " " + endpoint),
               platform == Platform::linuxOs
                   ? "add yourself to the docker group (sudo usermod -aG docker $USER), then log "
                     "out and in again"
                   : "restart Docker Desktop; if that does not help, reset its socket permissions "
                     "in Docker Desktop > Settings > Advanced");
  } else if (dockerHost && !dockerHost->empty()) {
    f = failed(id, "the engine at DOCKER_HOST (" + *dockerHost + ") does not answer",
               "unset DOCKER_HOST to use the local engine, or start the engine it names");
  } else if (!isDefaultContext(context)) {
    f = failed(id,
               "the engine of docker context \"" + context + "\""
                   + (endpoint.empty() ? std::string() : " (" + endpoint + ")")
                   + " does not answer",
               "switch back to the local engine (docker context use default) or start the "
               "engine it names");
  } else if (contains(why, "cannot connect") || contains(why, "is the docker daemon running")
             || contains(why, "no such file")) {
    f = failed(id, "the engine is not running", startHint(platform));
  } else {
    f = failed(id, "the engine does not answer: " + firstLine(why), startHint(platform));
  }
  // The exit status and the first line of the collected text go into the details whatever cause
  // was chosen.
  if (run->status != 0) {
    f.details.push_back("docker info: exit status " + std::to_string(run->status));
  }
  if (auto line = firstLine(why); !line.empty()) {
    f.details.push_back(line);
  }
  return f;
}

Finding checkEngine(const Doctor& d, bool dockerFound, EngineFacts& facts)
{
  if (!dockerFound) {
    return skipped("machine.engine", "docker is not on PATH");
  }
  const util::Command info{.argv = {"docker", "info", "--format", "{{json .}}"}};
  return engineVerdict(d.probes.capture(info, kDockerLimit), d.probes.platform,
                       d.sys.env.get("DOCKER_HOST"), facts);
}

Finding checkCompose(const Doctor& d, bool dockerFound)
{
  const std::string id = "machine.compose";
  if (!dockerFound) {
    return skipped(id, "docker is not on PATH");
  }
  const std::string next = d.probes.platform == Platform::macOs
                               ? "update Docker Desktop, which carries Compose v2"
                               : "install Compose v2 (Debian/Ubuntu: the docker-compose-plugin "
                                 "package)";
  const util::Command version{.argv = {"docker", "compose", "version"}};
  auto run = d.probes.capture(version, kDockerLimit);
  if (!run) {
    return failed(id, "docker compose version could not run: " + run.error().message, next);
  }
  if (run->status != 0) {
    auto f = failed(id, "Compose v2 is missing: `docker compose` does not run", next);
    if (auto line = firstLine(run->err); !line.empty()) {
      f.details.push_back(line);
    }
    return f;
  }
  // "Docker Compose version v2.29.1" or "Docker Compose version 2.29.1-desktop.1"
  const std::string out = firstLine(run->out);
  // The version is the last space-separated word, or the whole line when it has no space.
  const auto at = out.rfind(' ');
  std::string v = at == std::string::npos ? out : out.substr(at + 1);
  if (v.starts_with('v')) {
    v.erase(0, 1);
  }
  // Accepts a major version of 2 to 9, followed by a dot if anything follows. "2.29.1-desktop.1"
  // passes, while "1.29.2" and "10.0" fail.
  if (v.empty() || v[0] < '2' || v[0] > '9' || (v.size() > 1 && v[1] != '.')) {
    return failed(id, "Compose v2 is missing: `docker compose version` says \"" + out + "\"", next);
  }
  return ok(id, "Compose " + v);
}

} // namespace doctor
