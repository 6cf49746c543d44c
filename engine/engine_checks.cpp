#include "engine/engine_checks.hpp"

#include "util/console_io.hpp"
#include "util/path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace engine {

namespace {

constexpr int kStartAttempts = 30;
constexpr std::chrono::seconds kStartPause{2};

bool isExecutableFile(const std::string& path)
{
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  return ::access(path.c_str(), X_OK) == 0;
}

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
  if (!pathEnv || pathEnv->empty()) {
    return std::nullopt;
  }
  std::string_view rest = *pathEnv;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    const std::string dir = entry.empty() ? "." : std::string(entry);
    const std::string candidate = util::joinPath(dir, "docker");
    if (isExecutableFile(candidate)) {
      // A match in a relative entry depends on the working directory: it is refused rather
      // than run, and the entries after it are not consulted.
      if (!dir.starts_with('/')) {
        return std::nullopt;
      }
      return candidate;
    }
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(colon + 1);
  }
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
  if (auto launched = sys.processes.spawn(launch); !launched) {
    return launched;
  }
  sys.console.out << "Docker start command issued, waiting for it to become available...\n";
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    sys.clock.sleep(kStartPause);
    if (util::runToSuccess(sys.processes, quietDocker("version"))) {
      sys.console.out << "Docker is up!\n";
      return {};
    }
  }
  return util::fail("docker did not start in time");
}

} // namespace engine
