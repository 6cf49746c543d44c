/*
 * Tests for issueCertAndDNSWithProvider drive the whole name negotiation against fakes: a
 * FakeProvider answering HTTP by URL, a FakeEnvironment that records variable reads, a scripted
 * random source, a fixed interface list and a host table. The Negotiation fixture creates a fresh
 * install directory whose .env points at the fake provider. Each run() reloads stdin with the
 * scripted answers, wires the fakes in through fakes::makeSystem, and returns the chosen label or
 * an exit status, while out_ collects everything printed. Tests then inspect the printed text, the
 * names sent to /check-dns, the record request bodies and the files under certs.
 * checkCertsExistOrExit is tested separately through checkCerts on its own console streams.
 */
#include "provisioning/negotiation.hpp"

#include "case_name.hpp"
#include "fakes.hpp"
#include "fs_fixture.hpp"
#include "zip_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace {

using provisioning::checkCertsExistOrExit;
using provisioning::issueCertAndDNSWithProvider;
using testing_zip::buildZip;

// This must match DNS_PROVIDER_URL in the .env, because FakeProvider routes on this exact prefix.
// Any other base URL falls through to "Could not resolve host".
constexpr const char* kProviderUrl = "https://provider.test";
// Check answers always arrive with HTTP 200. Free or taken is carried in the JSON statusCode,
// where 409 means taken.
constexpr const char* kFree = R"({"statusCode":200})";
constexpr const char* kTaken = R"({"statusCode":409,"error":"taken"})";

// providerDomain is appended to labels in printed and looked-up host names, for example
// "office-ab12.kelvane.test". defaultApiUrl appears in the missing-URL message. The echo URLs
// never match a FakeProvider route, so they always fail.
const provisioning::ProviderSettings kSettings{
    .providerDomain = "kelvane.test",
    .defaultApiUrl = "https://api.kelvane.test",
    .ipEchoUrls = {"https://echo-1.test/", "https://echo-2.test/", "https://echo-3.test/"},
};

// A dumb provider behind the HTTP seam: it routes on the URL, records every request, answers a
// check with the body scripted for the name (free by default), and the record request and the
// download with fixed answers. Any other URL (the echo services) is unreachable.
struct FakeProvider
{
  // Every request in arrival order, including ones that fall through to the failure branch.
  std::vector<util::HttpRequest> requests;
  // Keyed by the query text after "name=" exactly as sent. Names with special characters therefore
  // need percent-encoded keys such as "my%20office-ab12".
  std::map<std::string, std::string> checkBodies;
  // 201 by default, so a record request succeeds unless a test changes it.
  long recordStatus = 201;
  std::string recordBody;
  long certStatus = 200;
  // A zip holding both files the install step writes into certs.
  std::string certBody = buildZip({{"server.crt", "CRT"}, {"server.key", "KEY"}});

  util::Result<util::HttpResponse> answer(const util::HttpRequest& request)
  {
    requests.push_back(request);
    // The name is everything after this prefix, unchanged. A name without a scripted body is
    // answered kFree.
    const std::string check = std::string(kProviderUrl) + "/check-dns?name=";
    if (request.url.starts_with(check)) {
      const auto it = checkBodies.find(request.url.substr(check.size()));
      return util::HttpResponse{200, it == checkBodies.end() ? kFree : it->second, {}, {}};
    }
    if (request.url == std::string(kProviderUrl) + "/request-dns") {
      return util::HttpResponse{recordStatus, recordBody, {}, {}};
    }
    if (request.url == std::string(kProviderUrl) + "/download-cert") {
      return util::HttpResponse{certStatus, certBody, {}, {}};
    }
    // Reached by any unrouted URL, such as the echo services or a provider URL other than
    // kProviderUrl.
    return util::fail("Could not resolve host");
  }

  // The names put to /check-dns, in order.
  std::vector<std::string> checkedNames() const
  {
    std::vector<std::string> names;
    for (const auto& r : requests) {
      const auto at = r.url.find("/check-dns?name=");
      if (at != std::string::npos) {
        // 16 is the length of "/check-dns?name=", so this takes the name still in its encoded
        // form.
        names.push_back(r.url.substr(at + 16));
      }
    }
    return names;
  }

  std::vector<std::string> recordBodies() const
  {
    std::vector<std::string> bodies;
    for (const auto& r : requests) {
      if (r.url.ends_with("/request-dns")) {
        // value_or("") keeps a body-less record request in the list, so it still counts as one
        // request.
        bodies.push_back(r.body.value_or(""));
      }
    }
    return bodies;
  }

  bool downloaded() const
  {
    for (const auto& r : requests) {
      if (r.url.ends_with("/download-cert")) {
        return true;
      }
    }
    return false;
  }
};

// A fresh install directory with a .env naming the fake provider, a fake environment that
// records which variables were read, a random source that hands out scripted numbers (each
// draw of uniformBelow takes one; zero when the script is empty, so suffixes are "aa00"), and
// a host look-up answered from a table.
class Negotiation : public fs_fixture::TempDirTest
{
protected:
  // The .env sets only DNS_PROVIDER_URL, so each test decides whether SERVER_IP comes from env_,
  // from interface detection, or from nowhere.
  void SetUp() override
  {
    TempDirTest::SetUp();
    baseDir_ = path("install");
    std::filesystem::create_directory(baseDir_);
    writeEnvFile(std::string("DNS_PROVIDER_URL=") + kProviderUrl + "\n");
  }

  void writeEnvFile(const std::string& content) const
  {
    // trunc makes each call replace the whole file instead of appending to it.
    std::ofstream(baseDir_ + "/.env", std::ios::trunc) << content;
  }

  util::StepResult<std::string> run(const std::string& typed, const std::string& input)
  {
    // clear() resets the end-of-file and fail flags a previous run left behind. Without it, a
    // second run() in the same test would see no input at all.
    in_.str(input);
    in_.clear();
    auto sys = fakes::makeSystem(
        util::Console{in_, out_},
        {
            .http = [this](const util::HttpRequest& r) { return provider_.answer(r); },
            .env = environment_.seam(),
            .random = [this](std::span<std::uint8_t> bytes) -> util::Status {
              // An empty script yields 0 for every draw, which is why unscripted suffixes come out
              // "aa00".
              const std::uint32_t n = draws_.empty() ? 0 : draws_.front();
              if (!draws_.empty()) {
                draws_.pop_front();
              }
              // The low eight bits go into the last byte, then the next eight into the byte before
              // it. A four-byte request thus holds n in big-endian order (10 becomes 00 00 00 0A),
              // and any extra leading bytes become zero.
              std::uint32_t rest = n;
              for (auto it = bytes.rbegin(); it != bytes.rend(); ++it, rest >>= 8) {
                *it = static_cast<std::uint8_t>(rest & 0xff);
              }
              return {};
            },
            .interfaces = [this]() -> util::Result<std::vector<util::InterfaceAddress>> {
              // Empty by default, so a run that must detect an address without SERVER_IP finds
              // none.
              return interfaces_;
            },
            .lookupHost =
                [this](const std::string& host) -> util::Result<std::vector<std::string>> {
              // Every look-up is recorded, including failing ones; a host missing from hosts_
              // fails with "no such host".
              lookedUp_.push_back(host);
              const auto it = hosts_.find(host);
              if (it == hosts_.end()) {
                return util::fail("lookup " + host + ": no such host");
              }
              return it->second;
            },
        });
    // baseDir_ is read at call time, so a test may point it elsewhere before calling run().
    return issueCertAndDNSWithProvider(sys, kSettings, baseDir_, typed);
  }

  std::string certDir() const
  {
    return baseDir_ + "/certs";
  }

  std::string baseDir_;
  std::istringstream in_;
  std::ostringstream out_;
  FakeProvider provider_;
  fakes::FakeEnvironment environment_;
  // These references reach into environment_'s maps, so tests can set variables and see reads
  // directly. They are declared after environment_ so that it exists when they are bound.
  std::map<std::string, std::string>& env_ = *environment_.vars;
  std::set<std::string>& reads_ = *environment_.reads;
  std::deque<std::uint32_t> draws_;
  std::vector<util::InterfaceAddress> interfaces_;
  std::map<std::string, std::vector<std::string>> hosts_;
  std::vector<std::string> lookedUp_;
};

using fs_fixture::readFile;

// What checkCertsExistOrExit on `dir` returned and printed.
struct CertCheck
{
  util::StepResult<> result;
  std::string printed;
};

// Uses its own empty input and fresh output, so printed holds only what this one call wrote.
CertCheck checkCerts(const std::string& dir)
{
  std::istringstream in;
  std::ostringstream out;
  util::Console console{in, out};
  auto result = checkCertsExistOrExit(console, dir);
  return {std::move(result), out.str()};
}

// ---- the negotiation's main roads ----

TEST_F(Negotiation, EmptyLabelAsksFirstThenGeneratesRequestsAndInstalls)
{
  // The typed label is empty, so the prompt comes first and no name is checked before the answer.
  // "My Office" becomes the base "my-office", and draws 10, 16, 0, 7 give "kq07".
  env_["SERVER_IP"] = "192.0.2.10";
  draws_ = {10, 16, 0, 7};
  const auto label = run("", "My Office\n");
  ASSERT_TRUE(label.has_value()) << out_.str();
  EXPECT_EQ(*label, "my-office-kq07");
  EXPECT_EQ(out_.str(), "Enter a different name: "
                        "Generated DNS name: my-office-kq07.kelvane.test\n"
                        "Requesting certificate from provider...\n"
                        "Certificate and key installed in "
                            + certDir() + "\n");
  EXPECT_EQ(provider_.checkedNames(), std::vector<std::string>{"my-office-kq07"});
  EXPECT_EQ(provider_.recordBodies(),
            std::vector<std::string>{R"({"ip":"192.0.2.10","name":"my-office-kq07"})"});
  EXPECT_EQ(readFile(certDir() + "/server.crt"), "CRT");
  EXPECT_EQ(readFile(certDir() + "/server.key"), "KEY");
}

TEST_F(Negotiation, TakenTypedNameCanBeReusedWithoutAddressOrRecord)
{
  provider_.checkBodies["office-ab12"] = kTaken;
  // The typed text is trimmed and lower-cased to "office-ab12", which is checked and found taken.
  // The menu shows only the first address, with its first two octets masked. The answer " 2 "
  // still picks option 2 despite its blanks. No record is made, so SERVER_IP is never read.
  hosts_["office-ab12.kelvane.test"] = {"10.0.12.34", "10.0.99.99"};
  const auto label = run("  Office-AB12 ", " 2 \n");
  ASSERT_TRUE(label.has_value()) << out_.str();
  EXPECT_EQ(*label, "office-ab12");
  EXPECT_EQ(out_.str(), "Domain name taken. Options:\n"
                        "  1) Enter a different name\n"
                        "  2) Use the existing DNS record (points to *.*.12.34)\n"
                        "Select option [1/2]: "
                        "Using the existing DNS record.\n"
                        "Requesting certificate from provider...\n"
                        "Certificate and key installed in "
                            + certDir() + "\n");
  EXPECT_EQ(provider_.checkedNames(), std::vector<std::string>{"office-ab12"});
  EXPECT_TRUE(provider_.recordBodies().empty());
  EXPECT_TRUE(provider_.downloaded());
  EXPECT_FALSE(reads_.contains("SERVER_IP"));
}

TEST_F(Negotiation, FreeTypedNameKeepsItsBaseAndGetsAFreshSuffix)
{
  env_["SERVER_IP"] = "192.0.2.10";
  // A free name in generated format is not used as typed: its base "office" gets a new suffix from
  // draws 19, 25, 5, 8 ("tz58"), and both names are checked.
  draws_ = {19, 25, 5, 8};
  const auto label = run("office-ab12", "");
  ASSERT_TRUE(label.has_value()) << out_.str();
  EXPECT_EQ(*label, "office-tz58");
  EXPECT_EQ(provider_.checkedNames(), (std::vector<std::string>{"office-ab12", "office-tz58"}));
}

TEST_F(Negotiation, FreeTypedNameWhoseBaseIsGeneratedIsAskedAboutAgain)
{
  env_["SERVER_IP"] = "192.0.2.10";
  // Both "a-bc12-de34" and its base "a-bc12" are in generated format and free, so each is checked.
  // The remaining base "a" gets the unscripted suffix "aa00".
  const auto label = run("a-bc12-de34", "");
  ASSERT_TRUE(label.has_value()) << out_.str();
  EXPECT_EQ(*label, "a-aa00");
  EXPECT_EQ(provider_.checkedNames(),
            (std::vector<std::string>{"a-bc12-de34", "a-bc12", "a-aa00"}));
}

TEST_F(Negotiation, TenTakenCandidatesAskForANameThatGoesThroughTheWholeLoop)
{
  env_["SERVER_IP"] = "192.0.2.10";
  // With no draws scripted, every candidate is "my-office-aa00", so all ten tries are taken. The
  // name typed afterwards goes through the same check-then-suffix loop: "lab-xy12" is free, so the
  // base "lab" gets "aa00".
  provider_.checkBodies["my-office-aa00"] = kTaken;
  const auto label = run("My Office", "lab-xy12\n");
  ASSERT_TRUE(label.has_value()) << out_.str();
  EXPECT_EQ(*label, "lab-aa00");
  std::vector<std::string> expected(10, "my-office-aa00");
  expected.insert(expected.end(), {"lab-xy12", "lab-aa00"});
  EXPECT_EQ(provider_.checkedNames(), expected);
  EXPECT_TRUE(out_.str().starts_with("Unable to generate an available DNS name automatically.\n"
                                     "Enter a different name: "
                                     "Generated DNS name: lab-aa00.kelvane.test\n"))
      << out_.str();
}

TEST_F(Negotiation, NameWithoutUsableCharactersReportsAndAsksAgainWithoutAnyRequest)
{
  // "!!!" leaves no base. The error is printed, the prompt follows, and the empty input ends the
  // run with status 1 and no HTTP request.
  const auto label = run("!!!", "");
  ASSERT_FALSE(label.has_value());
  EXPECT_EQ(label.error().status, 1);
  EXPECT_EQ(out_.str(), "Error generating DNS name: cannot generate DNS name from empty base\n"
                        "Unable to generate an available DNS name automatically.\n"
                        "Enter a different name: "
                        "Input ended before a DNS name was chosen.\n");
  EXPECT_TRUE(provider_.requests.empty());
}

// A text in the generated-name format that is no DNS label is never put to the provider as it is
// nor reused: it is a base for a fresh label, like any other text.
struct NotALabelCase
{
  const char* name;
  const char* typed;
  const char* label;
};

class NegotiationNotALabel : public Negotiation, public testing::WithParamInterface<NotALabelCase>
{
};

TEST_P(NegotiationNotALabel, IsOnlyABaseForAFreshLabel)
{
  env_["SERVER_IP"] = "192.0.2.10";
  // Were it put to the provider as typed, it would be reported taken and the answer "2" would
  // reuse it.
  provider_.checkBodies["evil.example%2Fx%3F%23-ab12"] = kTaken;
  provider_.checkBodies["my%20office-ab12"] = kTaken;
  provider_.checkBodies["a_b-ab12"] = kTaken;
  const auto label = run(GetParam().typed, "2\n");
  ASSERT_TRUE(label.has_value()) << out_.str();
  EXPECT_EQ(*label, GetParam().label);
  // Exactly one check, of the fresh label, shows the typed text itself never reached the provider.
  EXPECT_EQ(provider_.checkedNames(), std::vector<std::string>{GetParam().label});
  EXPECT_TRUE(out_.str().starts_with("Generated DNS name: " + std::string(GetParam().label)
                                     + ".kelvane.test\n"))
      << out_.str();
}

// The first row loses '.', '/', '?' and '#' to give the base "evilexamplex-ab12". The blank
// becomes a hyphen, and "a_b-AB12" becomes "ab-ab12". Each base then gets "aa00".
INSTANTIATE_TEST_SUITE_P(
    Table, NegotiationNotALabel,
    testing::Values(NotALabelCase{"url_parts", "evil.example/x?#-ab12", "evilexamplex-ab12-aa00"},
                    NotALabelCase{"blank", "my office-ab12", "my-office-ab12-aa00"},
                    NotALabelCase{"underscore", "a_b-AB12", "ab-ab12-aa00"}),
    case_name::caseName);

// ---- the menu for a taken name ----

struct OptionLineCase
{
  std::vector<std::string> addresses; // empty: the look-up fails
  const char* line;
};

class NegotiationOptionLine : public Negotiation, public testing::WithParamInterface<OptionLineCase>
{
};

// Answer "2" reuses the name, so the run succeeds whether or not the look-up did. Exactly one
// look-up is made, of the label plus providerDomain.
TEST_P(NegotiationOptionLine, ShowsTheFirstAddressMaskedOrWhyNot)
{
  provider_.checkBodies["office-ab12"] = kTaken;
  if (!GetParam().addresses.empty()) {
    hosts_["office-ab12.kelvane.test"] = GetParam().addresses;
  }
  ASSERT_TRUE(run("office-ab12", "2\n").has_value()) << out_.str();
  EXPECT_NE(out_.str().find(std::string("  1) Enter a different name\n") + GetParam().line
                            + "Select option [1/2]: "),
            std::string::npos)
      << out_.str();
  EXPECT_EQ(lookedUp_, std::vector<std::string>{"office-ab12.kelvane.test"});
}

// Rows: an IPv4 address keeps only its last two octets; a failed look-up is reported as
// unresolvable; an IPv6 first address cannot be formatted even though an IPv4 address follows,
// because only the first address is shown.
INSTANTIATE_TEST_SUITE_P(
    Table, NegotiationOptionLine,
    testing::Values(OptionLineCase{{"192.0.2.45"},
                                   "  2) Use the existing DNS record (points to *.*.2.45)\n"},
                    OptionLineCase{{}, "  2) Use the existing DNS record (unable to resolve IP)\n"},
                    OptionLineCase{{"2001:db8::1", "192.0.2.45"},
                                   "  2) Use the existing DNS record (unable to format IP)\n"}));

class NegotiationMenuAnswer : public Negotiation, public testing::WithParamInterface<const char*>
{
};

TEST_P(NegotiationMenuAnswer, OtherThanTwoAsksForAName)
{
  env_["SERVER_IP"] = "192.0.2.10";
  provider_.checkBodies["office-ab12"] = kTaken;
  // After the menu, the next input line "lab" answers the name prompt and becomes "lab-aa00".
  const auto label = run("office-ab12", std::string(GetParam()) + "\nlab\n");
  ASSERT_TRUE(label.has_value()) << out_.str();
  EXPECT_EQ(*label, "lab-aa00");
  EXPECT_NE(out_.str().find("Select option [1/2]: Enter a different name: Generated DNS name: "),
            std::string::npos)
      << out_.str();
}

// "02", "2)" and "2 2" show the answer is compared as text, not read as a number; only a trimmed
// "2" reuses the record.
INSTANTIATE_TEST_SUITE_P(Answers, NegotiationMenuAnswer,
                         testing::Values("1", "02", "2)", "", "two", "2 2"));

// ---- failures that end the run ----

struct CheckFailureCase
{
  const char* typed;
  const char* body; // for every name
  const char* message;
};

class NegotiationCheckFailure : public Negotiation,
                                public testing::WithParamInterface<CheckFailureCase>
{
};

TEST_P(NegotiationCheckFailure, EndsTheRunWithTheCheckError)
{
  // The same body goes on both names, so whichever is checked first hits it. Typed "office" is
  // checked as the candidate "office-aa00", typed "office-ab12" as itself.
  provider_.checkBodies["office-ab12"] = GetParam().body;
  provider_.checkBodies["office-aa00"] = GetParam().body;
  const auto label = run(GetParam().typed, "");
  ASSERT_FALSE(label.has_value());
  EXPECT_EQ(label.error().status, 1);
  // The decoder's own text follows the message; only the first line is ours.
  const std::string expected = std::string("Error checking DNS record: ") + GetParam().message;
  EXPECT_TRUE(out_.str().starts_with(expected)) << out_.str();
  // The only newline is the last character, so the whole output is this one error line.
  EXPECT_EQ(out_.str().find('\n'), out_.str().size() - 1) << out_.str();
  // A single request shows the failed check stops everything, with no retries and no record or
  // download.
  EXPECT_EQ(provider_.requests.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NegotiationCheckFailure,
    testing::Values(CheckFailureCase{"office", R"({"statusCode":404,"error":"gone"})",
                                     "DNS record not found: gone"},
                    CheckFailureCase{"office-ab12", R"({"statusCode":404,"error":"gone"})",
                                     "DNS record not found: gone"},
                    CheckFailureCase{"office", R"({"statusCode":500})", "dns provider error: "},
                    CheckFailureCase{"office-ab12", "<html>", "failed to parse JSON response: "}));

TEST_F(Negotiation, UnreachableProviderEndsTheRunAtTheFirstCheck)
{
  // The fake answers any other base URL with a resolve failure, and its text is printed unchanged
  // after the prefix.
  writeEnvFile("DNS_PROVIDER_URL=https://elsewhere.test\n");
  const auto label = run("office", "");
  ASSERT_FALSE(label.has_value());
  EXPECT_EQ(out_.str(), "Error checking DNS record: Could not resolve host\n");
}

TEST_F(Negotiation, RecordConflictEndsTheRunWithoutNegotiatingAgain)
{
  env_["SERVER_IP"] = "192.0.2.10";
  // A 409 on the record request prints a fixed message rather than the body. It does not reopen
  // the negotiation: one check is made and nothing is downloaded.
  provider_.recordStatus = 409;
  provider_.recordBody = "whatever";
  const auto label = run("office", "");
  ASSERT_FALSE(label.has_value());
  EXPECT_EQ(label.error().status, 1);
  EXPECT_EQ(out_.str(), "Generated DNS name: office-aa00.kelvane.test\n"
                        "Error requesting DNS record: Name already taken, choose another\n");
  EXPECT_EQ(provider_.checkedNames().size(), 1u);
  EXPECT_FALSE(provider_.downloaded());
}

// ---- the address of a new record ----

TEST_F(Negotiation, ServerIpFromTheEnvironmentIsSentUnchanged)
{
  // The value is sent as set, blanks and all, without being trimmed or parsed as an address.
  env_["SERVER_IP"] = " not-an-address ";
  ASSERT_TRUE(run("office", "").has_value()) << out_.str();
  EXPECT_EQ(provider_.recordBodies(),
            std::vector<std::string>{R"({"ip":" not-an-address ","name":"office-aa00"})"});
}

TEST_F(Negotiation, ServerIpFromTheEnvFileIsUsedButTheEnvironmentWins)
{
  // With SERVER_IP absent from the environment, the .env value is used.
  writeEnvFile(std::string("DNS_PROVIDER_URL=") + kProviderUrl + "\nSERVER_IP=192.0.2.99\n");
  ASSERT_TRUE(run("office", "").has_value()) << out_.str();
  EXPECT_EQ(provider_.recordBodies(),
            std::vector<std::string>{R"({"ip":"192.0.2.99","name":"office-aa00"})"});

  // Clearing requests makes recordBodies show only the second run, where the exported SERVER_IP
  // takes precedence over the .env value.
  provider_.requests.clear();
  env_["SERVER_IP"] = "192.0.2.1";
  ASSERT_TRUE(run("office", "").has_value()) << out_.str();
  EXPECT_EQ(provider_.recordBodies(),
            std::vector<std::string>{R"({"ip":"192.0.2.1","name":"office-aa00"})"});
}

TEST_F(Negotiation, OnlyTheInstallerKeysOfTheEnvFileAreLoaded)
{
  // Only the installer's own keys are copied from the .env into the environment; other lines never
  // reach env_.
  writeEnvFile(std::string("DNS_PROVIDER_URL=") + kProviderUrl
               + "\nLD_PRELOAD=/tmp/evil.so\nDOCKER_HOST=tcp://203.0.113.9:2375\n"
                 "SERVER_IP=192.0.2.10\n");
  ASSERT_TRUE(run("office", "").has_value()) << out_.str();
  EXPECT_FALSE(env_.contains("LD_PRELOAD"));
  EXPECT_FALSE(env_.contains("DOCKER_HOST"));
  EXPECT_EQ(env_.at("SERVER_IP"), "192.0.2.10");
}

TEST_F(Negotiation, EmptyServerIpTakesTheOnlyDetectedAddress)
{
  // An empty SERVER_IP counts as unset, so the single detected interface address is used instead.
  env_["SERVER_IP"] = "";
  interfaces_ = {{"en0", {192, 168, 1, 20}}};
  ASSERT_TRUE(run("office", "").has_value()) << out_.str();
  EXPECT_EQ(provider_.recordBodies(),
            std::vector<std::string>{R"({"ip":"192.168.1.20","name":"office-aa00"})"});
}

TEST_F(Negotiation, NoDetectableAddressEndsTheRunBeforeTheRecordRequest)
{
  const auto label = run("office", "");
  ASSERT_FALSE(label.has_value());
  EXPECT_TRUE(out_.str().ends_with("Could not select IP address: could not detect any IPv4 "
                                   "address; set SERVER_IP in .env and retry\n"))
      << out_.str();
  EXPECT_TRUE(provider_.recordBodies().empty());
}

// ---- preparation ----

TEST_F(Negotiation, ProviderUrlExportedEmptyWinsOverTheEnvFile)
{
  // An exported empty value is not replaced by the .env value; it counts as missing, and the run
  // stops before any request.
  env_["DNS_PROVIDER_URL"] = "";
  const auto label = run("office", "");
  ASSERT_FALSE(label.has_value());
  EXPECT_EQ(out_.str(), "DNS_PROVIDER_URL environment variable must be set to the DNS provider "
                        "API base URL (e.g. https://api.kelvane.test)\n");
  EXPECT_TRUE(provider_.requests.empty());
}

TEST_F(Negotiation, ProviderUrlMissingFromEnvFileAndEnvironmentEndsTheRun)
{
  writeEnvFile("SERVER_IP=192.0.2.10\n");
  ASSERT_FALSE(run("office", "").has_value());
  EXPECT_TRUE(out_.str().starts_with("DNS_PROVIDER_URL environment variable must be set"));
  // SERVER_IP from the .env is already in the environment when the URL check fails, so the file is
  // loaded before that check.
  EXPECT_EQ(env_["SERVER_IP"], "192.0.2.10");
}

TEST_F(Negotiation, MissingEnvFileEndsTheRunNamingIt)
{
  // The message names the full .env path and ends with a newline.
  std::filesystem::remove(baseDir_ + "/.env");
  ASSERT_FALSE(run("office", "").has_value());
  EXPECT_TRUE(out_.str().starts_with("Failed to load .env file from " + baseDir_ + "/.env: "))
      << out_.str();
  EXPECT_TRUE(out_.str().ends_with("\n"));
}

TEST_F(Negotiation, CreatesAMissingInstallDirectoryAndItsCertDirectory)
{
  // The trailing slash does not hurt: the directories are created before the .env load fails, and
  // the message path has no doubled slash.
  baseDir_ = dir_ + "/new/install/";
  const auto label = run("office-ab12", "2\n");
  // The fresh directory has no .env: the directories come first, then the load fails.
  ASSERT_FALSE(label.has_value());
  struct stat st{};
  ASSERT_EQ(::stat((dir_ + "/new/install/certs").c_str(), &st), 0);
  // certs is expected with mode 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(
      out_.str().starts_with("Failed to load .env file from " + dir_ + "/new/install/.env: "))
      << out_.str();
}

TEST_F(Negotiation, InstallDirectoryBelowAFileEndsTheRun)
{
  std::ofstream(dir_ + "/file") << "x";
  baseDir_ = dir_ + "/file/install";
  ASSERT_FALSE(run("office", "").has_value());
  // mkdir fails at "file", the first path part that is not a directory, and that part is what the
  // message names.
  EXPECT_EQ(out_.str(),
            "Failed to create base directory: mkdir " + dir_ + "/file: Not a directory\n");
}

// ---- certificate download ----

TEST_F(Negotiation, CertsAsAPlainFileFailsOnlyAtUnpacking)
{
  // A plain file named certs passes every earlier step; only unpacking fails, and the file is left
  // as it was.
  std::ofstream(certDir()) << "not a directory";
  provider_.checkBodies["office-ab12"] = kTaken;
  ASSERT_FALSE(run("office-ab12", "2\n").has_value());
  const std::string expected = "Requesting certificate from provider...\n"
                               "Failed to download/extract certificate: ";
  EXPECT_NE(out_.str().find(expected), std::string::npos) << out_.str();
  EXPECT_EQ(readFile(certDir()), "not a directory");
}

TEST_F(Negotiation, DownloadErrorEndsTheRun)
{
  provider_.checkBodies["office-ab12"] = kTaken;
  provider_.certStatus = 500;
  provider_.certBody = "boom";
  ASSERT_FALSE(run("office-ab12", "2\n").has_value());
  EXPECT_TRUE(out_.str().ends_with("Requesting certificate from provider...\n"
                                   "Failed to download/extract certificate: failed to download "
                                   "cert: boom\n"))
      << out_.str();
}

// The provider's text reaches the terminal with its control characters made visible, so it
// cannot clear or retitle the terminal or fake output of ours.
TEST_F(Negotiation, ProviderTextIsPrintedWithVisibleControlCharacters)
{
  provider_.checkBodies["office-aa00"] =
      R"({"statusCode":404,"error":"\u001b]0;pwned\u0007\u001b[2J\nServer is up!\u009b"})";
  ASSERT_FALSE(run("office", "").has_value());
  EXPECT_EQ(out_.str(), "Error checking DNS record: DNS record not found: "
                        "\\x1b]0;pwned\\x07\\x1b[2J\\nServer is up!\\u009b\n");

  // Each part clears out_ so its check sees only its own run's output.
  out_.str("");
  provider_.checkBodies["office-ab12"] = kTaken;
  provider_.certStatus = 500;
  // 0xff is not valid UTF-8 and comes out as the replacement character (EF BF BD), while ESC is
  // made visible as \x1b.
  provider_.certBody = "\x1b[1A\xff";
  ASSERT_FALSE(run("office-ab12", "2\n").has_value());
  EXPECT_TRUE(out_.str().ends_with("Failed to download/extract certificate: failed to download "
                                   "cert: \\x1b[1A\xEF\xBF\xBD\n"))
      << out_.str();

  out_.str("");
  // Removing the 404 body makes "office-aa00" free again, so this run reaches the record request.
  provider_.checkBodies.erase("office-aa00");
  env_["SERVER_IP"] = "192.0.2.10";
  provider_.recordStatus = 500;
  provider_.recordBody = "\r\x1b[Kdone";
  ASSERT_FALSE(run("office", "").has_value());
  EXPECT_TRUE(out_.str().ends_with("Error requesting DNS record: dns provider error: "
                                   "\\r\\x1b[Kdone\n"))
      << out_.str();
}

TEST_F(Negotiation, ArchiveEntryLeavingTheCertDirectoryIsRefused)
{
  provider_.checkBodies["office-ab12"] = kTaken;
  // An entry outside certs is refused, the error names it, and nothing is written into the install
  // directory.
  provider_.certBody = buildZip({{"server.crt", "CRT"}, {"../server.key", "KEY"}});
  ASSERT_FALSE(run("office-ab12", "2\n").has_value());
  EXPECT_NE(out_.str().find("Failed to download/extract certificate: "), std::string::npos);
  EXPECT_NE(out_.str().find("../server.key"), std::string::npos) << out_.str();
  EXPECT_FALSE(std::filesystem::exists(baseDir_ + "/server.key"));
}

// ---- end of input ----

struct EndOfInputCase
{
  const char* typed;
  const char* input;
};

class NegotiationEndOfInput : public Negotiation, public testing::WithParamInterface<EndOfInputCase>
{
};

TEST_P(NegotiationEndOfInput, EndsTheRunInsteadOfAskingForever)
{
  // Rows: an empty or blank answer to the name prompt ends the run instead of asking again, and so
  // does input ending after menu answer "1". The prompt appears once and nothing is downloaded.
  provider_.checkBodies["office-ab12"] = kTaken;
  const auto label = run(GetParam().typed, GetParam().input);
  ASSERT_FALSE(label.has_value());
  EXPECT_EQ(label.error().status, 1);
  EXPECT_TRUE(out_.str().ends_with("Enter a different name: "
                                   "Input ended before a DNS name was chosen.\n"))
      << out_.str();
  EXPECT_FALSE(provider_.downloaded());
}

INSTANTIATE_TEST_SUITE_P(Table, NegotiationEndOfInput,
                         testing::Values(EndOfInputCase{"", ""}, EndOfInputCase{"", "\n"},
                                         EndOfInputCase{"", "  \t"},
                                         EndOfInputCase{"office-ab12", ""},
                                         EndOfInputCase{"office-ab12", "1\n"}));

TEST_F(Negotiation, LastAnswerWithoutLineEndIsStillUsed)
{
  env_["SERVER_IP"] = "192.0.2.10";
  // "lab" has no newline but is still read as the answer.
  ASSERT_TRUE(run("", "lab").has_value()) << out_.str();
  EXPECT_EQ(provider_.checkedNames(), std::vector<std::string>{"lab-aa00"});
}

// ---- checkCertsExistOrExit ----

struct CertCheckCase
{
  bool crt;
  bool key;
  const char* missing; // "" when the check passes
};

class CheckCertsExist : public Negotiation, public testing::WithParamInterface<CertCheckCase>
{
};

TEST_P(CheckCertsExist, FailsOnlyForAMissingFile)
{
  std::filesystem::create_directory(certDir());
  if (GetParam().crt) {
    std::ofstream(certDir() + "/server.crt");
  }
  if (GetParam().key) {
    // A directory under the name passes: only existence is checked.
    std::filesystem::create_directory(certDir() + "/server.key");
  }
  // The trailing slash on the base is absorbed: the reported paths still read certDir() +
  // "/server.crt".
  const auto checked = checkCerts(baseDir_ + "/");
  const std::string missing = GetParam().missing;
  if (missing.empty()) {
    EXPECT_TRUE(checked.result.has_value());
    EXPECT_EQ(checked.printed, "");
  } else {
    ASSERT_FALSE(checked.result.has_value());
    EXPECT_EQ(checked.result.error().status, 1);
    // The certificate is checked first, so when both files are missing only it is reported.
    EXPECT_EQ(checked.printed, (missing == "crt" ? "Certificate file " + certDir() + "/server.crt"
                                                 : "Key file " + certDir() + "/server.key")
                                   + " not found. Installation aborted.\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckCertsExist,
                         testing::Values(CertCheckCase{true, true, ""},
                                         CertCheckCase{false, true, "crt"},
                                         CertCheckCase{false, false, "crt"},
                                         CertCheckCase{true, false, "key"}));

TEST_F(Negotiation, CertificateCheckFailsWhenTheArchiveLacksTheKey)
{
  provider_.checkBodies["office-ab12"] = kTaken;
  // Installing writes only the files present in the archive. The run succeeds, and the missing key
  // is caught only by the later existence check.
  provider_.certBody = buildZip({{"server.crt", "CRT"}});
  ASSERT_TRUE(run("office-ab12", "2\n").has_value()) << out_.str();
  const auto checked = checkCerts(baseDir_);
  ASSERT_FALSE(checked.result.has_value());
  EXPECT_EQ(checked.printed,
            "Key file " + certDir() + "/server.key not found. Installation aborted.\n");
}

} // namespace
