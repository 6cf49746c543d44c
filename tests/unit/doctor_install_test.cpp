/*
 * Tests the doctor's checks of an install: the .env file, the compose file and install kind, the
 * TLS certificate and key, the running compose stack and the readiness request. File checks run on
 * a temp directory filled by writeFile. Checks that need commands, a clock or HTTP take a Doctor
 * built from DoctorWorld, whose tables answer docker commands and URLs and record what ran or was
 * requested. Each check returns a Finding whose verdict and text are compared, and several tests
 * also search that text to make sure no stored value appears.
 */
#include "case_name.hpp"
#include "config/bundle_files.hpp"
#include "config/env_keys.hpp"
#include "doctor_fakes.hpp"
#include "fs_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using doctor::InstallKind;
using doctor::Verdict;
using doctortest::allText;
using doctortest::exited;
using fs_fixture::writeFile;

// Matches each bundle file's path against bundlePathFor(kind) and returns that file's text, or an
// empty string when none matches.
std::string bundled(InstallKind kind)
{
  for (const auto& f : config::bundleFiles()) {
    if (f.path == doctor::bundlePathFor(kind)) {
      return std::string(f.data);
    }
  }
  return "";
}

std::string fullEnv(const std::string& s3 = "https://myserver.kelvane.test:7001")
{
  std::string text = "# settings\n";
  for (const auto& entry : config::kEnvKeys) {
    if (entry.value == config::EnvValue::byHand) {
      continue;
    }
    const std::string_view key = entry.name;
    text += std::string(key) + "="
            + (key == "S3_PUBLIC_URL" ? s3 : "v4lu3-" + std::string(key).substr(0, 3)) + "\n";
  }
  return text;
}

// --- .env ------------------------------------------------------------------------------------

struct EnvCase
{
  const char* name;
  std::string content;
  mode_t mode;
  Verdict verdict;
  std::string mention;
};

class EnvFile : public fs_fixture::TempDirTest, public testing::WithParamInterface<EnvCase>
{
};

TEST_P(EnvFile, KeysAndModeWithoutValues)
{
  const auto& tc = GetParam();
  writeFile(path(".env"), tc.content, tc.mode);
  std::string dnsName;
  // checkEnvFile also hands back the DNS name through its second argument, which this test does
  // not look at.
  const auto f = doctor::checkEnvFile(dir_, dnsName);
  EXPECT_EQ(f.verdict, tc.verdict) << allText(f);
  EXPECT_NE(allText(f).find(tc.mention), std::string::npos) << allText(f);
  // Whatever the verdict, no value may appear in the summary, the next step or any detail line.
  EXPECT_EQ(allText(f).find("v4lu3"), std::string::npos) << "a value was shown: " << allText(f);
}

std::string without(std::string text, const std::string& line)
{
  // Removes the first occurrence only. If `line` is absent, find returns npos and erase throws
  // std::out_of_range, so each case must name text that fullEnv really contains.
  return text.erase(text.find(line), line.size());
}

// EmptyValue cuts just "v4lu3-ELA", leaving "ELASTIC_PASSWORD=". CommentedOutCountsAsMissing drops
// the header and puts '#' before the first key line, DNS_PROVIDER_URL. A repeated key gives a
// warning rather than a failure.
INSTANTIATE_TEST_SUITE_P(
    Doctor, EnvFile,
    testing::Values(EnvCase{"Complete", fullEnv(), 0600, Verdict::ok, "mode 0600"},
                    EnvCase{"ReadableByOthers", fullEnv(), 0644, Verdict::warn, "chmod 600"},
                    EnvCase{"MissingKey", without(fullEnv(), "POSTGRES_PASSWORD=v4lu3-POS\n"), 0600,
                            Verdict::fail, "missing keys: POSTGRES_PASSWORD"},
                    EnvCase{"EmptyValue", without(fullEnv(), "v4lu3-ELA"), 0600, Verdict::fail,
                            "empty keys: ELASTIC_PASSWORD"},
                    EnvCase{"CommentedOutCountsAsMissing", "#" + without(fullEnv(), "# settings\n"),
                            0600, Verdict::fail, "missing keys: DNS_PROVIDER_URL"},
                    EnvCase{"Repeated", fullEnv() + "RABBITMQ_PASSWORD=v4lu3-other\n", 0600,
                            Verdict::warn,
                            "more than once (the last line wins): RABBITMQ_PASSWORD"},
                    EnvCase{"CrlfLineEnds",
                            [] {
                              // Every LF becomes CRLF, and the check must still find every key
                              // with its value.
                              std::string lf = fullEnv();
                              std::string out;
                              for (char c : lf) {
                                out += c == '\n' ? std::string("\r\n") : std::string(1, c);
                              }
                              return out;
                            }(),
                            0600, Verdict::ok, "every key"},
                    // Line forms that docker compose and the installer both read as the key.
                    EnvCase{"ExportAndBlanksCount",
                            [] {
                              std::string text = fullEnv();
                              // The 18 characters of "POSTGRES_PASSWORD=" are replaced by an
                              // export prefix and blanks around '='.
                              text.replace(text.find("POSTGRES_PASSWORD="), 18,
                                           "export POSTGRES_PASSWORD = ");
                              return text;
                            }(),
                            0600, Verdict::ok, "every key"},
                    EnvCase{"UnreadableLine", fullEnv() + "not a setting\n", 0600, Verdict::fail,
                            "cannot be read as a settings file"}),
    case_name::caseName);

class InstallDir : public fs_fixture::TempDirTest
{
};

TEST_F(InstallDir, EnvMissingOrNotAFile)
{
  std::string dnsName;
  // With no .env at all the verdict is fail; a directory in its place is reported as not a regular
  // file.
  EXPECT_EQ(doctor::checkEnvFile(dir_, dnsName).verdict, Verdict::fail);
  std::filesystem::create_directory(path(".env"));
  EXPECT_NE(doctor::checkEnvFile(dir_, dnsName).summary.find("not a regular file"),
            std::string::npos);
}

TEST_F(InstallDir, EnvGivesTheDnsName)
{
  writeFile(path(".env"), fullEnv(), 0600);
  std::string dnsName;
  doctor::checkEnvFile(dir_, dnsName);
  // The name is the host of S3_PUBLIC_URL, without scheme or port.
  EXPECT_EQ(dnsName, "myserver.kelvane.test");
}

// --- the compose file ------------------------------------------------------------------------

TEST_F(InstallDir, ComposeFileAndInstallType)
{
  struct Row
  {
    const char* name;
    std::map<std::string, std::string> files;
    Verdict verdict;
    std::optional<InstallKind> kind;
    std::string mention;
  };
  const std::vector<Row> rows{
      {"Local",
       {{"docker-compose.yml", bundled(InstallKind::local)}},
       Verdict::ok,
       InstallKind::local,
       "the same text as this build's bundle"},
      {"Private",
       {{"docker-compose.yml", bundled(InstallKind::privateNetwork)}},
       Verdict::ok,
       InstallKind::privateNetwork,
       "a private network install"},
      {"Edited",
       {{"docker-compose.yml", bundled(InstallKind::local) + "# edited\n"}},
       Verdict::ok,
       InstallKind::local,
       "differs from this build's bundle"},
      {"None", {}, Verdict::fail, std::nullopt, "no docker-compose.yml"},
      {"Leftover",
       {{"docker-compose.yml", bundled(InstallKind::privateNetwork)},
        {"docker-compose-local.yml", bundled(InstallKind::local)}},
       Verdict::fail,
       InstallKind::privateNetwork,
       "more than one compose file"},
      {"ComposeYamlWins",
       {{"docker-compose.yml", bundled(InstallKind::local)}, {"compose.yaml", "services: {}\n"}},
       Verdict::fail,
       InstallKind::local,
       "compose.yaml, docker-compose.yml"},
      {"NotOurs",
       {{"docker-compose.yml", "services:\n  web:\n    image: nginx\n"}},
       Verdict::fail,
       std::nullopt,
       "not one of ours"},
  };
  for (const auto& row : rows) {
    // The directory is rebuilt for each row, so files from an earlier row cannot count as
    // leftovers.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    for (const auto& [name, text] : row.files) {
      writeFile(path(name), text);
    }
    std::optional<InstallKind> kind;
    std::vector<doctor::ServiceFacts> services;
    // The kind can be set even when the verdict is fail: Leftover and ComposeYamlWins both report
    // one, while NotOurs reports none.
    const auto f = doctor::checkComposeFile(dir_, kind, services);
    EXPECT_EQ(f.verdict, row.verdict) << row.name << ": " << allText(f);
    EXPECT_EQ(kind, row.kind) << row.name;
    EXPECT_NE(allText(f).find(row.mention), std::string::npos) << row.name << ": " << allText(f);
  }
}

// --- certificates ----------------------------------------------------------------------------

// One certificate for myserver.kelvane.test valid for 30 days from the real now, its key, and
// a second key that does not match; made once with the openssl command line.
class Certs : public fs_fixture::TempDirTest
{
protected:
  static void SetUpTestSuite()
  {
    char tmpl[] = "/tmp/kelvane-unit-pki-XXXXXX";
    // mkdtemp fills in the XXXXXX and creates the directory. The certificate and keys are made
    // once for the whole suite and shared through pki_.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    pki_ = tmpl;
    const std::string cmd =
        "cd " + pki_
        + " && openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=myserver.kelvane.test "
          "-addext subjectAltName=DNS:myserver.kelvane.test -keyout server.key -out server.crt "
          ">/dev/null 2>&1 && openssl genrsa -out other.key 2048 >/dev/null 2>&1";
    // If openssl fails or is absent, the suite stops here.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite()
  {
    std::filesystem::remove_all(pki_);
  }

  void install(const std::string& key = "server.key", mode_t keyMode = 0600)
  {
    std::filesystem::create_directories(path("certs"));
    writeFile(path("certs/server.crt"), fs_fixture::readFile(pki_ + "/server.crt"));
    // Both files are overwritten on every call, so rows can swap in other.key or change the key's
    // mode in the same directory.
    writeFile(path("certs/server.key"), fs_fixture::readFile(pki_ + "/" + key), keyMode);
  }

  static inline std::string pki_;
};

TEST_F(Certs, Verdicts)
{
  const auto now = std::chrono::system_clock::now();
  struct Row
  {
    const char* name;
    std::string key;
    mode_t keyMode;
    std::chrono::system_clock::time_point at;
    std::string dnsName;
    Verdict verdict;
    std::string mention;
  };
  // The certificate's 30 days start slightly before `now`. 20.5 days later a bit under 9.5 days
  // remain, and the finding says 9. Expired is 40 days after issue and NotYetValid two days before
  // it.
  const std::vector<Row> rows{
      {"Good", "server.key", 0600, now, "myserver.kelvane.test", Verdict::ok, "matches its key"},
      {"ExpiresSoon", "server.key", 0600, now + std::chrono::days(20) + std::chrono::hours(12),
       "myserver.kelvane.test", Verdict::warn, "expires in 9 day(s)"},
      {"Expired", "server.key", 0600, now + std::chrono::days(40), "myserver.kelvane.test",
       Verdict::fail, "expired"},
      {"NotYetValid", "server.key", 0600, now - std::chrono::days(2), "myserver.kelvane.test",
       Verdict::fail, "not valid yet"},
      {"OtherName", "server.key", 0600, now, "other.kelvane.test", Verdict::fail,
       "does not cover other.kelvane.test"},
      {"Mismatched", "other.key", 0600, now, "myserver.kelvane.test", Verdict::fail,
       "does not match"},
      {"KeyReadableByAll", "server.key", 0644, now, "myserver.kelvane.test", Verdict::warn,
       "readable by every user"},
  };
  for (const auto& row : rows) {
    install(row.key, row.keyMode);
    doctortest::DoctorWorld w;
    // The check reads the fake wall clock, so each row moves "now" without touching the
    // certificate.
    w.wallNow = row.at;
    const auto f = doctor::checkCerts(w.doctor(), dir_, InstallKind::privateNetwork, row.dnsName);
    EXPECT_EQ(f.verdict, row.verdict) << row.name << ": " << allText(f);
    EXPECT_NE(allText(f).find(row.mention), std::string::npos) << row.name << ": " << allText(f);
  }
}

TEST_F(Certs, MissingOrGarbled)
{
  doctortest::DoctorWorld w;
  auto f = doctor::checkCerts(w.doctor(), dir_, InstallKind::privateNetwork, "x.kelvane.test");
  EXPECT_EQ(f.verdict, Verdict::fail);
  EXPECT_NE(f.summary.find("certs/server.crt"), std::string::npos);
  install();
  writeFile(path("certs/server.key"), "not a key\n", 0600);
  f = doctor::checkCerts(w.doctor(), dir_, InstallKind::privateNetwork, "x.kelvane.test");
  EXPECT_NE(f.summary.find("no PEM private key"), std::string::npos);
  // A local install is skipped, even though certificates are present by now.
  EXPECT_EQ(doctor::checkCerts(w.doctor(), dir_, InstallKind::local, "").verdict, Verdict::skipped);
}

// --- the running stack -----------------------------------------------------------------------

TEST(DoctorComposePs, ArrayOrOneObjectPerLine)
{
  const std::string a =
      R"({"Service":"kelvane","State":"running","Health":"","ExitCode":0,"Publishers":[{"URL":"0.0.0.0","TargetPort":8080,"PublishedPort":8080,"Protocol":"tcp"},{"URL":"::","TargetPort":8080,"PublishedPort":8080,"Protocol":"tcp"}]})";
  const std::string b =
      R"({"Service":"rabbitmq","State":"exited","Health":"","ExitCode":137,"Publishers":null})";
  // The same two services, given as one JSON array and as one object per line, must parse alike.
  for (const auto& text : {"[" + a + "," + b + "]\n", a + "\n" + b + "\n"}) {
    auto parsed = doctor::parseComposePs(text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ((*parsed)[0].publishedPorts, std::vector<int>{8080});
    EXPECT_EQ((*parsed)[1].exitCode, 137);
    EXPECT_EQ((*parsed)[1].state, "exited");
  }
  // Empty output means no containers rather than an error, while a non-JSON line such as a warning
  // fails the parse.
  EXPECT_TRUE(doctor::parseComposePs("")->empty());
  EXPECT_FALSE(doctor::parseComposePs("WARN[0000] something\n"));
}

std::string psLine(const std::string& service, const std::string& state, const std::string& health,
                   int exitCode = 0)
{
  // One ps line with no Publishers field; the exit code is written as a bare JSON number.
  return R"({"Service":")" + service + R"(","State":")" + state + R"(","Health":")" + health
         + R"(","ExitCode":)" + std::to_string(exitCode) + "}\n";
}

TEST(DoctorStack, NamesTheFailingServicesWithTheirLogTail)
{
  const auto services = doctor::bundledServices(InstallKind::local);
  const std::string ps = "docker compose --project-directory /srv/k ps --all --format json";
  const auto logsOf = [](const std::string& s) {
    return "docker compose --project-directory /srv/k logs --no-color --tail 20 " + s;
  };
  struct Row
  {
    const char* name;
    std::map<std::string, std::pair<std::string, std::string>> override; // service: state, health
    bool dropKelvane;
    Verdict verdict;
    std::vector<std::string> mentions;
  };
  const std::vector<Row> rows{
      {"Healthy", {}, false, Verdict::ok, {"all 11 services run"}},
      {"Stopped",
       {{"rabbitmq", {"exited", ""}}},
       false,
       Verdict::fail,
       {"not running or not healthy: rabbitmq", "rabbitmq: exited, exit code 1",
        "  | rabbitmq says goodbye"}},
      {"Unhealthy",
       {{"kelvane-elasticsearch", {"running", "unhealthy"}}},
       false,
       Verdict::fail,
       {"kelvane-elasticsearch: running, unhealthy", "  | kelvane-elasticsearch says goodbye"}},
      {"Starting",
       {{"kelvane-postgresql", {"running", "starting"}}},
       false,
       Verdict::warn,
       {"still starting"}},
      {"NeverCreated", {}, true, Verdict::fail, {"kelvane: no container"}},
  };
  for (const auto& row : rows) {
    doctortest::DoctorWorld w;
    std::string out;
    for (const auto& s : services) {
      if (row.dropKelvane && s.name == "kelvane") {
        continue;
      }
      // Every service starts as running with no health, and the row's override, if any, replaces
      // both values.
      auto [state, health] = std::pair<std::string, std::string>{"running", ""};
      if (auto it = row.override.find(s.name); it != row.override.end()) {
        std::tie(state, health) = it->second;
      }
      // Services that are not running get exit code 1, which the Stopped row expects in its text.
      out += psLine(s.name, state, health, state == "running" ? 0 : 1);
      // Logs are ready for every service, so a logs call for a healthy service would succeed
      // quietly; the count below catches it.
      w.answer(logsOf(s.name), exited(0, s.name + " says hello\n" + s.name + " says goodbye\n"));
    }
    w.answer(ps, exited(0, out));
    std::vector<doctor::ContainerState> containers;
    const auto f = doctor::checkStack(w.doctor(), "/srv/k", true, services, containers);
    EXPECT_EQ(f.verdict, row.verdict) << row.name << ": " << allText(f);
    for (const auto& m : row.mentions) {
      EXPECT_NE(allText(f).find(m), std::string::npos) << row.name << ": " << allText(f);
    }
    // Logs only of the services that are down.
    const auto logCalls = std::ranges::count_if(
        *w.ran, [](const std::string& c) { return c.find(" logs ") != std::string::npos; });
    // Each failing row breaks exactly one service, so one logs call is expected. A starting
    // service only warns and fetches none, and a service with no container has no logs to fetch.
    EXPECT_EQ(logCalls, row.verdict == Verdict::fail && !row.dropKelvane ? 1 : 0) << row.name;
  }
}

TEST(DoctorStack, NothingCreatedOrComposeFails)
{
  const auto services = doctor::bundledServices(InstallKind::local);
  const std::string ps = "docker compose --project-directory /srv/k ps --all --format json";
  doctortest::DoctorWorld w;
  std::vector<doctor::ContainerState> containers;
  // Exit 0 with empty output means nothing was created yet, and the next step points at docker
  // compose up -d.
  w.answer(ps, exited(0, ""));
  auto f = doctor::checkStack(w.doctor(), "/srv/k", true, services, containers);
  EXPECT_NE(f.summary.find("no containers"), std::string::npos);
  EXPECT_NE(f.next.find("docker compose up -d"), std::string::npos);
  // A failing compose call gives a fail verdict with its stderr text in the finding.
  w.answer(ps, exited(1, "", "no configuration file provided: not found\n"));
  f = doctor::checkStack(w.doctor(), "/srv/k", true, services, containers);
  EXPECT_EQ(f.verdict, Verdict::fail);
  EXPECT_NE(allText(f).find("no configuration file provided"), std::string::npos);
  // With false as the third argument, the verdict is skipped.
  EXPECT_EQ(doctor::checkStack(w.doctor(), "/srv/k", false, services, containers).verdict,
            Verdict::skipped);
}

// --- readiness -------------------------------------------------------------------------------

TEST(DoctorReadiness, OneBoundedRequestToTheInstallersUrl)
{
  struct Row
  {
    const char* name;
    InstallKind kind;
    std::string dnsName;
    std::string url;
    util::Result<util::HttpResponse> answer;
    Verdict verdict;
  };
  const std::vector<Row> rows{
      {"LocalUp", InstallKind::local, "", "http://127.0.0.1:8080", fakes::status(200), Verdict::ok},
      {"LocalStarting", InstallKind::local, "", "http://127.0.0.1:8080", fakes::status(503),
       Verdict::fail},
      {"PrivateUp", InstallKind::privateNetwork, "myserver.kelvane.test",
       "https://myserver.kelvane.test", fakes::status(200), Verdict::ok},
      {"PrivateDown", InstallKind::privateNetwork, "myserver.kelvane.test",
       "https://myserver.kelvane.test", util::fail("Connection refused"), Verdict::fail},
  };
  for (const auto& row : rows) {
    doctortest::DoctorWorld w;
    (*w.http)[row.url] = row.answer;
    // Only row.url has an answer; the fake fails any other URL with "Could not resolve host".
    const auto f = doctor::checkReadiness(w.doctor(), row.kind, row.dnsName);
    EXPECT_EQ(f.verdict, row.verdict) << row.name << ": " << f.summary;
    ASSERT_EQ(w.requests->size(), 1u) << row.name;
    EXPECT_EQ(w.requests->front().url, row.url);
    // Exactly one request per check, bounded at 3000 ms.
    EXPECT_EQ(w.requests->front().timeout, std::chrono::milliseconds(3000));
  }
  doctortest::DoctorWorld w;
  // x.example.com is not under the provider domain kelvane.test that DoctorWorld sets, and with
  // that name the check is skipped.
  EXPECT_EQ(
      doctor::checkReadiness(w.doctor(), InstallKind::privateNetwork, "x.example.com").verdict,
      Verdict::skipped);
}

} // namespace
