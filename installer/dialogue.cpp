#include "installer/dialogue.hpp"

#include "config/env_file.hpp"
#include "config/env_keys.hpp"
#include "util/console_io.hpp"
#include "util/error.hpp"
#include "util/file.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace installer {

namespace {

// The process's working directory as the operating system reports it.
util::Result<std::string> currentDirectory()
{
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) {
    return util::fail("getcwd: " + ec.message());
  }
  return cwd.string();
}

util::StepResult<std::string> askForPath(util::Console& console)
{
  console.out << "Enter absolute path to install directory: " << std::flush;
  auto path = util::readLine(console.in);
  if (path.empty() || path.front() != '/') {
    console.out << "Please provide an absolute path.\n" << std::flush;
    return util::stop();
  }
  struct stat st{};
  // Only a path that does not exist is created; anything else the status query says is left
  // for the steps that write into the directory to report.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    if (auto made = util::createDirectories(path, 0755, util::ErrorForm::callAndPath); !made) {
      console.out << "Failed to create directory structure: " << made.error().message << "\n"
                  << std::flush;
      return util::stop();
    }
  }
  return path;
}

// Any user could plant links or files in a directory that every user may write (sticky or not)
// and so redirect what the installer writes there or read the credentials; such a directory is
// refused before anything is written into it. One that only a group may write stays allowed.
util::StepResult<std::string> refuseWorldWritable(util::Console& console, std::string dir)
{
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH) != 0) {
    console.out << "The install directory " << dir
                << " is writable by every user; choose another directory or remove that "
                   "permission (chmod o-w).\n"
                << std::flush;
    return util::stop();
  }
  return dir;
}

util::StepResult<std::string> askForDirectory(util::Console& console)
{
  console.out << "Install in current directory? (y/n): " << std::flush;
  if (!util::meansYes(util::readLine(console.in))) {
    return askForPath(console);
  }
  auto cwd = currentDirectory();
  if (!cwd) {
    console.out << "Failed to determine current directory: " << cwd.error().message << "\n"
                << std::flush;
    return util::stop();
  }
  return *cwd;
}

} // namespace

util::StepResult<std::string> askForInstallationPath(util::Console& console)
{
  auto dir = askForDirectory(console);
  if (!dir) {
    return dir;
  }
  return refuseWorldWritable(console, std::move(*dir));
}

util::StepResult<InstallChoice> promptInstallTypeAndDomain(util::Console& console,
                                                           const std::string& baseDir,
                                                           std::string_view providerDomain)
{
  console.out << "Select your install type:\n"
              << "  1) Single user - install on Localhost only\n"
              << "  2) Multi-user - VPC /private network\n"
              << "Select option [1/2]: " << std::flush;
  if (util::readLine(console.in) == "2") {
    console.out << "Enter the DNS name you want to use (e.g. 'myserver' for myserver."
                << providerDomain << "): " << std::flush;
    return InstallChoice{config::InstallType::privateNetwork, util::readLine(console.in)};
  }
  KELVANE_TRY(config::updateEnvFileOrStop(console, baseDir, "S3_PUBLIC_URL",
                                          config::kLocalS3PublicURL, config::Override::yes));
  return InstallChoice{config::InstallType::local, ""};
}

} // namespace installer
