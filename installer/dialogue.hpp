#pragma once

#include "config/install_type.hpp"
#include "util/console.hpp"
#include "util/step.hpp"

#include <string>
#include <string_view>

namespace installer {

// Asks where to install; returns an absolute path (created when missing) or stops the run,
// also when every user may write to the directory.
util::StepResult<std::string> askForInstallationPath(util::Console& console);

struct InstallChoice
{
  config::InstallType installType;
  std::string domain; // the DNS label as typed; empty for the local type
};

// Asks for the install type and, for a private network, the DNS label. For the local type it
// writes S3_PUBLIC_URL into the .env of `baseDir` at once.
util::StepResult<InstallChoice> promptInstallTypeAndDomain(util::Console& console,
                                                           const std::string& baseDir,
                                                           std::string_view providerDomain);

} // namespace installer
