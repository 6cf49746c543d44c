// PENDING: replaced by the console dialogue work.
#include "installer/dialogue.hpp"
namespace installer {
util::StepResult<std::string> askForInstallationPath(util::Console&) { return util::stop(); }
util::StepResult<InstallChoice> promptInstallTypeAndDomain(util::Console&, const std::string&, std::string_view) { return util::stop(); }
} // namespace installer
