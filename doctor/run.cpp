/*
 * Turns the command line into a report: parseArgs reads the options, runDoctor settles on an
 * install directory, and runChecks gathers the findings in report order before they are rendered
 * as text or JSON. The checks on Docker run first, and what they learn is passed to later checks.
 * The install's own checks run before the resource, disk and port checks because the install type
 * and its containers shape those checks, yet their findings are appended last.
 */
#include "doctor/run.hpp"

#include "util/path.hpp"

#include <sys/stat.h>

namespace doctor {

util::Result<Options> parseArgs(const std::vector<std::string>& args)
{
  Options o;
  // After "--", every argument, even one starting with '-', is taken as the directory.
  bool optionsEnd = false;
  for (const auto& a : args) {
    if (!optionsEnd && a == "--") {
      optionsEnd = true;
    } else if (!optionsEnd && a == "--json") {
      o.json = true;
    } else if (!optionsEnd && a == "--no-color") {
      o.noColor = true;
    } else if (!optionsEnd && (a == "--help" || a == "-h")) {
      o.help = true;
    } else if (!optionsEnd && a == "--version") {
      o.version = true;
    } else if (!optionsEnd && a.starts_with('-') && a != "-") {
      return util::fail("unknown option " + a);
    } else if (o.installDir) {
      return util::fail("more than one INSTALL_DIR: " + *o.installDir + " and " + a);
    } else if (a.empty()) {
      return util::fail("INSTALL_DIR is empty");
    } else {
      o.installDir = a;
    }
  }
  return o;
}

std::string usageText()
{
  return "Usage: kelvane-doctor [--json] [--no-color] [INSTALL_DIR]\n"
         "\n"
         "Checks whether an install will work on this machine and, given an install directory\n"
         "(or run inside one), what is wrong with that install.\n"
         "\n"
         "  --json      one JSON document with every check, for scripts and support requests\n"
         "  --no-color  no colour or symbols, also on a terminal (as does NO_COLOR)\n"
         "  --help      this text\n"
         "  --version   the version\n"
         "\n"
         "Exit status: 0 nothing wrong (warnings included), 1 a check failed, 2 a usage error.\n";
}

Report runChecks(const Doctor& d, const std::optional<std::string>& installDir,
                 const std::string& cwd)
{
  Report report;
  auto& all = report.findings;
  all.push_back(checkDockerOnPath(d));
  // Only an ok verdict counts as found, so any other verdict hands false to the engine and compose
  // checks.
  const bool dockerFound = all.back().verdict == Verdict::ok;
  // Handed to checkEngine and read afterwards: its answers go to checkStack and the whole of it to
  // checkResources.
  EngineFacts engine;
  all.push_back(checkEngine(d, dockerFound, engine));
  all.push_back(checkCompose(d, dockerFound));

  // The install is looked at first: its type and containers decide what the machine needs.
  std::vector<Finding> install;
  std::optional<InstallKind> kind;
  std::vector<ContainerState> containers;
  if (installDir) {
    std::string dnsName;
    std::vector<ServiceFacts> services;
    // dnsName and services start empty and are handed to checkEnvFile and checkComposeFile first,
    // then read by the checks after them.
    install.push_back(checkEnvFile(*installDir, dnsName));
    install.push_back(checkComposeFile(*installDir, kind, services));
    install.push_back(checkCerts(d, *installDir, kind, dnsName));
    if (kind) {
      install.push_back(checkStack(d, *installDir, engine.answers, services, containers));
    } else {
      install.push_back(skipped("install.stack", "no compose file of ours"));
    }
    install.push_back(checkReadiness(d, kind, dnsName));
  }

  all.push_back(checkResources(d, engine, kind));
  // Without an install, the disk of the current directory is checked, where an install would go.
  all.push_back(checkDisk(d, installDir.value_or(cwd)));
  all.push_back(checkPorts(d, kind, containers));
  for (auto& f : checkNetwork(d, kind)) {
    all.push_back(std::move(f));
  }
  for (auto& f : install) {
    all.push_back(std::move(f));
  }
  return report;
}

int runDoctor(const Doctor& d, const std::vector<std::string>& args, const std::string& cwd,
              bool terminal, std::ostream& out, std::ostream& err)
{
  auto options = parseArgs(args);
  // A usage error prints the reason and the usage text to err and exits 2 before any check runs.
  if (!options) {
    err << "kelvane-doctor: " << options.error().message << "\n\n" << usageText();
    return 2;
  }
  // --help wins over --version when both are given.
  if (options->help) {
    out << usageText();
    return 0;
  }
  if (options->version) {
    out << "kelvane-doctor " << d.settings.version << "\n";
    return 0;
  }
  std::optional<std::string> installDir;
  if (options->installDir) {
    // Absolute paths are cleaned; relative ones are joined onto cwd, so "x" given in /opt names
    // /opt/x.
    const std::string dir = options->installDir->starts_with('/')
                                ? util::cleanPath(*options->installDir)
                                : util::joinPath(cwd, *options->installDir);
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      err << "kelvane-doctor: " << *options->installDir << ": not a directory\n\n" << usageText();
      return 2;
    }
    installDir = dir;
  } else if (looksLikeInstall(cwd)) {
    installDir = cwd;
  }

  const Report report = runChecks(d, installDir, cwd);
  // JSON output ignores the colour settings and has no header line.
  if (options->json) {
    out << renderJson(report, d.settings.version);
    return exitStatus(report);
  }
  const auto noColor = d.sys.env.get("NO_COLOR");
  // Colour needs a terminal, no --no-color, and NO_COLOR either unset or empty.
  const bool color = terminal && !options->noColor && (!noColor || noColor->empty());
  out << "kelvane-doctor " << d.settings.version << ": this machine"
      << (installDir ? " and the install in " + *installDir : std::string()) << "\n\n";
  out << renderText(report, color ? Style::terminal : Style::plain);
  return exitStatus(report);
}

} // namespace doctor
