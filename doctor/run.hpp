#pragma once

#include "doctor/checks.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace doctor {

struct Options
{
  bool json = false;
  bool noColor = false;
  bool help = false;
  bool version = false;
  std::optional<std::string> installDir;
};

// Reads `kelvane-doctor [--json] [--no-color] [INSTALL_DIR]`, `--help`, `--version` (without the
// program name). Fails with a one-line reason on an unknown option or a second directory.
util::Result<Options> parseArgs(const std::vector<std::string>& args);

// The usage text shown by --help and after a usage error.
std::string usageText();

// Every check of the machine and, when `installDir` is set, of the install there, in report
// order. `cwd` is where an install would go when there is none.
Report runChecks(const Doctor& d, const std::optional<std::string>& installDir,
                 const std::string& cwd);

// The whole program: parses `args`, finds the install (the named directory, or the current one
// when it holds an install), runs the checks and prints the report to `out` (errors to `err`).
// Colour only when `terminal` is true and neither --no-color nor a non-empty NO_COLOR says
// otherwise. Returns the exit status: 0 nothing wrong, 1 a check failed, 2 a usage error.
int runDoctor(const Doctor& d, const std::vector<std::string>& args, const std::string& cwd,
              bool terminal, std::ostream& out, std::ostream& err);

} // namespace doctor
