#include "installer/run.hpp"

#include "config/bundle.hpp"
#include "config/credentials.hpp"
#include "config/dotenv.hpp"
#include "config/env_file.hpp"
#include "config/env_keys.hpp"
#include "config/install_type.hpp"
#include "config/test_mode.hpp"
#include "engine/engine_checks.hpp"
#include "engine/stack.hpp"
#include "installer/dialogue.hpp"
#include "provisioning/negotiation.hpp"
#include "util/path.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace installer {

namespace {

std::string s3PublicURLFor(config::InstallType installType, std::string_view domain,
                           std::string_view providerDomain)
{
  if (installType == config::InstallType::local) {
    return std::string(config::kLocalS3PublicURL);
  }
  return "https://" + std::string(domain) + "." + std::string(providerDomain) + ":7001";
}

// Leaves exactly one compose file, docker-compose.yml, fitting the install type.
util::StepResult<> keepComposeFileFor(util::Console& console, const std::string& baseDir,
                                      config::InstallType installType)
{
  const auto compose = util::joinPath(baseDir, "docker-compose.yml");
  const auto local = util::joinPath(baseDir, "docker-compose-local.yml");
  if (installType == config::InstallType::local) {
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

// The compose keys that the administrator set before the installer started.
std::vector<std::string> presetComposeKeys(const util::Environment& env)
{
  std::vector<std::string> preset;
  for (const auto& key : config::kEnvKeys) {
    if (key.compose == config::ComposeUse::yes && env.get(std::string(key.name))) {
      preset.emplace_back(key.name);
    }
  }
  return preset;
}

// The .env loads of a run can put an earlier run's values of these keys into the environment,
// where docker compose would prefer them to the values just written into .env: a rotated
// password or a changed S3_PUBLIC_URL would then never reach the stack, and .env would no longer
// say what runs. So the loaded copies take the file's values; what the administrator set before
// the start still wins.
void refreshLoadedComposeKeys(const util::Environment& env, const std::string& baseDir,
                              const std::vector<std::string>& preset)
{
  const auto pairs = config::readDotenvFile(util::joinPath(baseDir, ".env"));
  if (!pairs) {
    return; // docker compose reads the same file and reports what is wrong with it
  }
  for (const auto& [key, value] : *pairs) {
    const bool presetKey = std::ranges::find(preset, key) != preset.end();
    if (config::isComposeKey(key) && !presetKey && env.get(key)) {
      env.set(key, value);
    }
  }
}

util::StepResult<> runSteps(util::System& sys, const BuildSettings& settings)
{
  auto& console = sys.console;
  const auto preset = presetComposeKeys(sys.env);

  KELVANE_TRY(engine::checkDocker(sys));
  KELVANE_TRY(engine::checkDockerStarted(sys));

  KELVANE_TRY_ASSIGN(const auto baseDir, askForInstallationPath(console));

  if (auto r = config::createDirectoryStructure(baseDir); !r) {
    console.out << "Failed to extract embedded files: " << r.error().message << "\n";
    return util::stop();
  }

  KELVANE_TRY(config::updateEnvFileOrStop(console, baseDir, "DNS_PROVIDER_URL",
                                          std::string(settings.providerApiUrl),
                                          config::Override::yes));

  // The .env of the starting directory; a missing or unusable file is passed over in silence.
  // Only the keys the installer and its stack read are taken: that file may come from anywhere
  // (a downloads folder, an unpacked archive), and the docker children inherit the environment,
  // so a key such as LD_PRELOAD or DOCKER_HOST there would run code or redirect the stack.
  (void)config::loadDotenv(".env", sys.env, config::isEnvKey);

  KELVANE_TRY_ASSIGN(const auto choice,
                     promptInstallTypeAndDomain(console, baseDir, settings.providerDomain));
  std::string domain = choice.domain;

  if (choice.installType == config::InstallType::privateNetwork) {
    const provisioning::ProviderSettings provider{
        .providerDomain = settings.providerDomain,
        .defaultApiUrl = settings.providerApiUrl,
        .ipEchoUrls = settings.ipEchoUrls,
    };
    KELVANE_TRY_ASSIGN(domain,
                       provisioning::issueCertAndDNSWithProvider(sys, provider, baseDir, domain));
    KELVANE_TRY(provisioning::checkCertsExistOrExit(console, baseDir));
  }

  const auto s3PublicURL = s3PublicURLFor(choice.installType, domain, settings.providerDomain);
  KELVANE_TRY(config::updateEnvFileOrStop(console, baseDir, "S3_PUBLIC_URL", s3PublicURL,
                                          config::Override::yes));

  KELVANE_TRY(config::updateEnvFileWithRandomPasswords(console, sys.random, baseDir));

  if (util::toLower(settings.flavor) == "test") {
    if (auto r = config::enableTestMode(baseDir); !r) {
      console.out << "Failed to enable test mode: " << r.error().message << "\n";
      return util::stop();
    }
  }

  KELVANE_TRY(keepComposeFileFor(console, baseDir, choice.installType));

  refreshLoadedComposeKeys(sys.env, baseDir, preset);
  KELVANE_TRY(engine::runDockerCompose(sys, baseDir));
  engine::openAPIURLInBrowser(sys, choice.installType, domain, settings.providerDomain,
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
