#include "installer/run.hpp"

#include "config/bundle.hpp"
#include "config/credentials.hpp"
#include "config/dotenv.hpp"
#include "config/env_file.hpp"
#include "config/test_mode.hpp"
#include "engine/engine_checks.hpp"
#include "engine/stack.hpp"
#include "installer/dialogue.hpp"
#include "provisioning/negotiation.hpp"
#include "util/path.hpp"
#include "util/text.hpp"

#include <cerrno>
#include <cstdio>

namespace installer {

namespace {

constexpr std::string_view kLocal = "local";
constexpr std::string_view kPrivateNetwork = "private network";

std::string s3PublicURLFor(std::string_view installType, std::string_view domain,
                           std::string_view providerDomain)
{
  if (installType == kLocal) {
    return "http://127.0.0.1:7000";
  }
  return "https://" + std::string(domain) + "." + std::string(providerDomain) + ":7001";
}

// Leaves exactly one compose file, docker-compose.yml, fitting the install type.
util::StepResult<> keepComposeFileFor(util::Console& console, const std::string& baseDir,
                                      std::string_view installType)
{
  const auto compose = util::joinPath(baseDir, "docker-compose.yml");
  const auto local = util::joinPath(baseDir, "docker-compose-local.yml");
  if (installType == kLocal) {
    if (std::remove(compose.c_str()) != 0) {
      console.out << "Failed to delete docker-compose.yml: " << util::errnoText(errno) << "\n";
      return util::stop();
    }
    if (std::rename(local.c_str(), compose.c_str()) != 0) {
      console.out << "Failed to rename docker-compose-local.yml to docker-compose.yml: "
                  << util::errnoText(errno) << "\n";
      return util::stop();
    }
    return {};
  }
  if (std::remove(local.c_str()) != 0) {
    console.out << "Failed to delete docker-compose-local.yml: " << util::errnoText(errno) << "\n";
    return util::stop();
  }
  return {};
}

util::StepResult<> runSteps(util::System& sys, const BuildSettings& settings)
{
  auto& console = sys.console;

  if (auto r = engine::checkDocker(sys); !r) {
    return r;
  }
  if (auto r = engine::checkDockerStarted(sys); !r) {
    return r;
  }

  auto baseDir = askForInstallationPath(console);
  if (!baseDir) {
    return std::unexpected(baseDir.error());
  }

  if (auto r = config::createDirectoryStructure(*baseDir); !r) {
    console.out << "Failed to extract embedded files: " << r.error().message << "\n";
    return util::stop();
  }

  if (auto r = config::updateEnvFileOrStop(console, *baseDir, "DNS_PROVIDER_URL",
                                           std::string(settings.providerApiUrl),
                                           config::Override::yes);
      !r) {
    return r;
  }

  // The .env of the starting directory; a missing or unusable file is passed over in silence.
  (void)config::loadDotenv(".env", sys.env);

  auto choice = promptInstallTypeAndDomain(console, *baseDir, settings.providerDomain);
  if (!choice) {
    return std::unexpected(choice.error());
  }
  std::string domain = choice->domain;

  if (choice->installType == kPrivateNetwork) {
    const provisioning::ProviderSettings provider{
      .providerDomain = settings.providerDomain,
      .defaultApiUrl = settings.providerApiUrl,
      .ipEchoUrls = settings.ipEchoUrls,
    };
    auto settled = provisioning::issueCertAndDNSWithProvider(sys, provider, *baseDir, domain);
    if (!settled) {
      return std::unexpected(settled.error());
    }
    domain = *settled;
    if (auto r = provisioning::checkCertsExistOrExit(console, *baseDir); !r) {
      return r;
    }
  }

  const auto s3PublicURL = s3PublicURLFor(choice->installType, domain, settings.providerDomain);
  if (auto r = config::updateEnvFileOrStop(console, *baseDir, "S3_PUBLIC_URL", s3PublicURL,
                                           config::Override::yes);
      !r) {
    return r;
  }

  if (auto r = config::updateEnvFileWithRandomPasswords(console, sys.random, *baseDir); !r) {
    return r;
  }

  if (util::toLower(settings.flavor) == "test") {
    if (auto r = config::enableTestMode(*baseDir); !r) {
      console.out << "Failed to enable test mode: " << r.error().message << "\n";
      return util::stop();
    }
  }

  if (auto r = keepComposeFileFor(console, *baseDir, choice->installType); !r) {
    return r;
  }

  if (auto r = engine::runDockerCompose(sys, *baseDir); !r) {
    return r;
  }
  engine::openAPIURLInBrowser(sys, choice->installType, domain, settings.providerDomain,
                              settings.helpUrl);
  return {};
}

} // namespace

int runInstaller(util::System& sys, const BuildSettings& settings)
{
  if (auto r = runSteps(sys, settings); !r) {
    return r.error().status;
  }
  return 0;
}

} // namespace installer
