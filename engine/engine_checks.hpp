#pragma once

#include "util/console.hpp"
#include "util/error.hpp"
#include "util/step.hpp"
#include "util/system.hpp"

#include <optional>
#include <string>

namespace engine {

// The first file named "docker" in the directories of `pathEnv` that this user may execute.
// nullopt when there is none, or when the first match lies in a relative entry of the path.
std::optional<std::string> findDockerOnPath(const std::optional<std::string>& pathEnv);

// Step level: makes sure `docker` is on PATH, offering to install it otherwise.
util::StepResult<> checkDocker(util::System& sys);

// Named after its step in the run sequence; it installs nothing: prints
// "Installing Docker on macOS..." and returns.
void installDocker(util::Console& console);

// Step level: makes sure the engine answers `docker info`, offering to start it otherwise.
util::StepResult<> checkDockerStarted(util::System& sys);

// Launches Docker Desktop and tests `docker version` at most 30 times, 2 seconds apart.
// Fails with the launch error or "docker did not start in time".
util::Status startDocker(util::System& sys);

} // namespace engine
