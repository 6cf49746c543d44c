#include "provisioning/negotiation.hpp"

#include "config/dotenv.hpp"
#include "config/env_keys.hpp"
#include "provisioning/naming.hpp"
#include "provisioning/provider_client.hpp"
#include "util/console_io.hpp"
#include "util/file.hpp"
#include "util/path.hpp"
#include "util/text.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <ostream>

namespace provisioning {

namespace {

constexpr int kCandidatesPerSeries = 10;

// Creates the install and cert directories, loads the install directory's .env and returns the
// provider base URL from the environment.
util::StepResult<std::string> prepare(util::System& sys, const ProviderSettings& settings,
                                      const std::string& baseDir)
{
  auto& out = sys.console.out;
  if (auto made = util::createDirectories(baseDir, 0755, util::ErrorForm::callAndPath); !made) {
    out << "Failed to create base directory: " << made.error().message << "\n" << std::flush;
    return util::stop();
  }
  // A cert directory that cannot be made shows up when the archive is unpacked into it.
  (void)util::createDirectories(util::joinPath(baseDir, "certs"), 0755,
                                util::ErrorForm::callAndPath);

  const auto envFilePath = util::joinPath(baseDir, ".env");
  if (auto loaded = config::loadDotenv(envFilePath, sys.env, config::isEnvKey); !loaded) {
    out << "Failed to load .env file from " << envFilePath << ": " << loaded.error().message << "\n"
        << std::flush;
    return util::stop();
  }
  auto providerURL = sys.env.get("DNS_PROVIDER_URL").value_or("");
  if (providerURL.empty()) {
    out << "DNS_PROVIDER_URL environment variable must be set to the DNS provider API base URL "
           "(e.g. "
        << settings.defaultApiUrl << ")\n"
        << std::flush;
    return util::stop();
  }
  return providerURL;
}

// The name prompt. At the end of input every read would answer "" at once and the negotiation
// would ask forever, so an empty answer there ends the run.
util::StepResult<std::string> askForName(util::Console& console)
{
  console.out << "Enter a different name: " << std::flush;
  auto answer = util::readLine(console.in);
  if (answer.empty() && !console.in.good()) {
    console.out << "Input ended before a DNS name was chosen.\n" << std::flush;
    return util::stop();
  }
  return answer;
}

enum class Decision { anotherRound, newRecord, existingRecord };

// What one turn of the negotiation settled: go round again with `text`, or end with `text` as
// the label of a new or an existing record.
struct Turn
{
  Decision decision;
  std::string text;
};

// Asks for a different name and goes round again with the answer.
util::StepResult<Turn> askForAnotherRound(util::Console& console)
{
  KELVANE_TRY_ASSIGN(auto name, askForName(console));
  return Turn{Decision::anotherRound, std::move(name)};
}

// A check that failed outright ends the run; a taken or free label does not.
util::StepResult<bool> isTaken(util::System& sys, std::string_view providerURL,
                               std::string_view name)
{
  const auto check = checkDNSRecord(sys.http, providerURL, name);
  if (!check.exists && check.error) {
    sys.console.out << "Error checking DNS record: " << util::printableText(check.error->message)
                    << "\n"
                    << std::flush;
    return util::stop();
  }
  return check.exists;
}

// The option-2 line: the first address of the existing record with its first two parts masked.
std::string existingRecordLine(util::System& sys, const ProviderSettings& settings,
                               const std::string& normalized)
{
  const auto addresses = sys.lookupHost(normalized + "." + std::string(settings.providerDomain));
  if (!addresses || addresses->empty()) {
    return "  2) Use the existing DNS record (unable to resolve IP)\n";
  }
  const std::string& first = addresses->front();
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = first.find('.', start)) != std::string::npos; start = dot + 1) {
    parts.push_back(first.substr(start, dot - start));
  }
  parts.push_back(first.substr(start));
  if (parts.size() != 4) {
    return "  2) Use the existing DNS record (unable to format IP)\n";
  }
  return "  2) Use the existing DNS record (points to *.*." + parts[2] + "." + parts[3] + ")\n";
}

util::StepResult<Turn> takenMenu(util::System& sys, const ProviderSettings& settings,
                                 const std::string& normalized)
{
  auto& out = sys.console.out;
  out << "Domain name taken. Options:\n"
      << "  1) Enter a different name\n"
      << existingRecordLine(sys, settings, normalized) << "Select option [1/2]: " << std::flush;
  if (util::readLine(sys.console.in) == "2") {
    out << "Using the existing DNS record.\n" << std::flush;
    return Turn{Decision::existingRecord, normalized};
  }
  return askForAnotherRound(sys.console);
}

// A label typed in the generated-name format is asked about as it is (lower-cased): taken, it
// may be reused; free, its base gets a fresh suffix.
util::StepResult<Turn> typedGeneratedName(util::System& sys, const ProviderSettings& settings,
                                          std::string_view providerURL,
                                          const std::string& subdomain)
{
  const auto normalized = util::toLower(subdomain);
  KELVANE_TRY_ASSIGN(const bool taken, isTaken(sys, providerURL, normalized));
  if (!taken) {
    // The base: all before the hyphen of the suffix.
    return Turn{Decision::anotherRound,
                normalized.substr(0, normalized.size() - kSuffixLength - 1)};
  }
  return takenMenu(sys, settings, normalized);
}

// Draws up to ten candidates from `baseName` until the provider reports one free.
util::StepResult<Turn> generateFreeName(util::System& sys, const ProviderSettings& settings,
                                        std::string_view providerURL, const std::string& baseName)
{
  auto& out = sys.console.out;
  for (int attempt = 0; attempt < kCandidatesPerSeries; ++attempt) {
    const auto generated = generateCandidateSubdomain(sys.random, baseName);
    if (!generated) {
      out << "Error generating DNS name: " << generated.error().message << "\n" << std::flush;
      break;
    }
    KELVANE_TRY_ASSIGN(const bool taken, isTaken(sys, providerURL, *generated));
    if (!taken) {
      out << "Generated DNS name: " << *generated << "." << settings.providerDomain << "\n"
          << std::flush;
      return Turn{Decision::newRecord, *generated};
    }
  }
  out << "Unable to generate an available DNS name automatically.\n" << std::flush;
  return askForAnotherRound(sys.console);
}

util::StepResult<Turn> nextTurn(util::System& sys, const ProviderSettings& settings,
                                std::string_view providerURL, const std::string& subdomain)
{
  if (subdomain.empty()) {
    return askForAnotherRound(sys.console);
  }
  // A text in the generated-name format is put to the provider as it is, and may end up reused
  // in .env and in URLs; one that is no DNS label (a dot, a slash, a "?" before the suffix) is
  // only a base for a fresh label, like any other text.
  if (isGeneratedSubdomainFormat(subdomain) && isDnsLabel(util::toLower(subdomain))) {
    return typedGeneratedName(sys, settings, providerURL, subdomain);
  }
  return generateFreeName(sys, settings, providerURL, subdomain);
}

// Runs the negotiation until a label is settled; returns the last turn (never anotherRound).
util::StepResult<Turn> negotiate(util::System& sys, const ProviderSettings& settings,
                                 std::string_view providerURL, std::string subdomain)
{
  for (;;) {
    subdomain = std::string(util::trimSpace(subdomain));
    auto turn = nextTurn(sys, settings, providerURL, subdomain);
    if (!turn || turn->decision != Decision::anotherRound) {
      return turn;
    }
    subdomain = std::move(turn->text);
  }
}

// Has the provider create the record for `label`, pointing at SERVER_IP or the chosen address.
util::StepResult<> createRecord(util::System& sys, const ProviderSettings& settings,
                                std::string_view providerURL, const std::string& label)
{
  auto& out = sys.console.out;
  auto ip = sys.env.get("SERVER_IP").value_or("");
  if (ip.empty()) {
    auto selected = selectIPInteractively(sys, settings.ipEchoUrls);
    if (!selected) {
      out << "Could not select IP address: " << selected.error().message << "\n" << std::flush;
      return util::stop();
    }
    ip = std::move(*selected);
  }
  if (auto requested = requestDNSRecord(sys.http, providerURL, label, ip); !requested) {
    out << "Error requesting DNS record: " << util::printableText(requested.error().message) << "\n"
        << std::flush;
    return util::stop();
  }
  return {};
}

// ENOENT only: any other failure to examine the file lets it pass.
bool isMissing(const std::string& path)
{
  struct stat st{};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

} // namespace

util::StepResult<std::string> issueCertAndDNSWithProvider(util::System& sys,
                                                          const ProviderSettings& settings,
                                                          const std::string& baseDir,
                                                          std::string subdomain)
{
  KELVANE_TRY_ASSIGN(const auto providerURL, prepare(sys, settings, baseDir));
  KELVANE_TRY_ASSIGN(auto settled, negotiate(sys, settings, providerURL, std::move(subdomain)));
  if (settled.decision == Decision::newRecord) {
    KELVANE_TRY(createRecord(sys, settings, providerURL, settled.text));
  }

  auto& out = sys.console.out;
  const auto certDir = util::joinPath(baseDir, "certs");
  out << "Requesting certificate from provider...\n" << std::flush;
  if (auto installed = downloadAndExtractCerts(sys.http, providerURL, certDir); !installed) {
    out << "Failed to download/extract certificate: "
        << util::printableText(installed.error().message) << "\n"
        << std::flush;
    return util::stop();
  }
  out << "Certificate and key installed in " << certDir << "\n" << std::flush;
  return std::move(settled.text);
}

util::StepResult<> checkCertsExistOrExit(util::Console& console, const std::string& baseDir)
{
  const auto crt = util::joinPath(baseDir, "certs/server.crt");
  if (isMissing(crt)) {
    console.out << "Certificate file " << crt << " not found. Installation aborted.\n"
                << std::flush;
    return util::stop();
  }
  const auto key = util::joinPath(baseDir, "certs/server.key");
  if (isMissing(key)) {
    console.out << "Key file " << key << " not found. Installation aborted.\n" << std::flush;
    return util::stop();
  }
  return {};
}

} // namespace provisioning
