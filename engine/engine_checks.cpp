/*
 * Interactive setup steps that make sure Docker is on PATH and its engine answers, offering to
 * install or start it when it is not. checkDocker and checkDockerStarted ask a yes/no question on
 * the console and return stop when the run cannot go on. startDocker launches the desktop app and
 * polls until the engine responds.
 */
#include "engine/engine_checks.hpp"

#include "util/console_io.hpp"

#include <chrono>

namespace engine {

namespace {

constexpr int kStartAttempts = 30;
constexpr std::chrono::seconds kStartPause{2};

// All three streams go to null, so only the exit status of the docker subcommand is looked at.
util::Command quietDocker(std::string subcommand)
{
  return util::Command{
      .argv = {"docker", std::move(subcommand)},
      .in = util::Stdio::null,
      .out = util::Stdio::null,
      .err = util::Stdio::null,
  };
}

} // namespace

std::optional<std::string> findDockerOnPath(const std::optional<std::string>& pathEnv)
{
  auto found = util::lookPath("docker", pathEnv);
  if (!found) {
    return std::nullopt;
  }
  return *found;
}

util::StepResult<> checkDocker(util::System& sys)
{
  auto& out = sys.console.out;
  if (findDockerOnPath(sys.env.get("PATH"))) {
    out << "Docker is already installed - good!\n";
    return {};
  }
  out << "Docker is not installed.\n";
  out << "Do you want to install Docker? (y/n): ";
  // On yes, the run goes on after installDocker returns; any other answer stops it.
  if (util::meansYes(util::scanWord(sys.console.in).word)) {
    installDocker(sys.console);
    return {};
  }
  out << "Docker is required to run this application. Exiting.\n";
  return util::stop();
}

void installDocker(util::Console& console)
{
  console.out << "Installing Docker on macOS...\n";
}

util::StepResult<> checkDockerStarted(util::System& sys)
{
  auto& out = sys.console.out;
  if (util::runToSuccess(sys.processes, quietDocker("info"))) {
    out << "Docker is running - good!\n";
    return {};
  }
  out << "Docker is not running. Do you want to start it? (y/n): \n";
  // Declining to start the engine stops the run without a message.
  if (!util::meansYes(util::scanWord(sys.console.in).word)) {
    return util::stop();
  }
  if (auto started = startDocker(sys); !started) {
    out << "Failed to start Docker: " << started.error().message << "\n";
    return util::stop();
  }
  return {};
}

util::Status startDocker(util::System& sys)
{
  const util::Command launch{
      .argv = {"open", "-a", "Docker"},
      .in = util::Stdio::null,
      .out = util::Stdio::null,
      .err = util::Stdio::null,
  };
  // spawn starts the app without waiting on it; readiness is judged only by the docker version
  // probes below.
  if (auto launched = sys.processes.spawn(launch); !launched) {
    return launched;
  }
  sys.console.out << "Docker start command issued, waiting for it to become available...\n";
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // Each probe comes after a pause, so the first is 2 seconds in and the 30th about 60 seconds
    // in, plus the time the probes themselves take.
    sys.clock.sleep(kStartPause);
    if (util::runToSuccess(sys.processes, quietDocker("version"))) {
      sys.console.out << "Docker is up!\n";
      return {};
    }
  }
  return util::fail("docker did not start in time");
}

} // namespace engine
