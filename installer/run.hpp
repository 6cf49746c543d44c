#pragma once

#include "installer/build_settings.hpp"
#include "util/system.hpp"

namespace installer {

// One run of the installer: the fifteen steps in their fixed order. Returns the exit status.
int runInstaller(util::System& sys, const BuildSettings& settings);

} // namespace installer
