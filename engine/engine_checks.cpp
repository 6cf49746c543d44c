// PENDING: replaced by the engine checks work.
#include "engine/engine_checks.hpp"
namespace engine {
std::optional<std::string> findDockerOnPath(const std::optional<std::string>&) { return std::nullopt; }
util::StepResult<> checkDocker(util::System&) { return {}; }
void installDocker(util::Console&) {}
util::StepResult<> checkDockerStarted(util::System&) { return {}; }
util::Status startDocker(util::System&) { return util::fail("not built yet"); }
} // namespace engine
