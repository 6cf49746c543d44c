// PENDING: replaced by the stack start-up work.
#include "engine/stack.hpp"
namespace engine {
util::StepResult<> runDockerCompose(util::System&, const std::string&) { return util::stop(); }
void waitForAPIToBeAvailable(util::System&, const std::string&) {}
std::string apiURLFor(std::string_view, std::string_view, std::string_view) { return {}; }
void openAPIURLInBrowser(util::System&, std::string_view, std::string_view, std::string_view, std::string_view) {}
} // namespace engine
