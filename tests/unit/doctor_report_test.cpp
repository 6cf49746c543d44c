/*
 * Tests the doctor's report model and its entry point: exitStatus, renderJson and renderText over
 * a three-finding sample report, parseArgs over a table of argument lists, and runDoctor inside a
 * faked world whose docker commands get preset answers. The sample holds one ok, one warn with a
 * detail and a next step, and one skipped finding. Every kind except failed is covered by the
 * sample, and WarningsAndSkipsDoNotFail adds a failed finding itself. The Run fixture keeps one
 * out and one err stream per test, so text from several runDoctor calls in one test piles up
 * unless a test clears it.
 */
#include "doctor/run.hpp"
#include "doctor_fakes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

using doctor::Verdict;

// The order is relied on: JsonHoldsEveryCheck reads checks[1] as the disk warning and checks[2] as
// the skipped finding, and the UTF-8 test appends to findings[0].
doctor::Report sample()
{
  doctor::Report r;
  r.findings.push_back(doctor::ok("machine.docker", "docker found at /usr/bin/docker"));
  // The third argument is the next step; it shows up as "next" in JSON and as a "next:" line in
  // text.
  auto w = doctor::warn("machine.disk", "12.0 GiB free at /srv", "free disk space");
  w.details.push_back("minimum 5 GiB, recommended 20 GiB");
  r.findings.push_back(w);
  r.findings.push_back(doctor::skipped("install.certs", "a local install uses no certificate"));
  return r;
}

TEST(DoctorReport, WarningsAndSkipsDoNotFail)
{
  auto r = sample();
  // Warnings and skips alone give status 0; adding one failed finding turns it into 1.
  EXPECT_EQ(doctor::exitStatus(r), 0);
  r.findings.push_back(doctor::failed("install.stack", "rabbitmq exited"));
  EXPECT_EQ(doctor::exitStatus(r), 1);
}

TEST(DoctorReport, JsonHoldsEveryCheck)
{
  const auto doc = nlohmann::json::parse(doctor::renderJson(sample(), "1.2.3"));
  EXPECT_EQ(doc["version"], "1.2.3");
  EXPECT_EQ(doc["status"], "ok");
  ASSERT_EQ(doc["checks"].size(), 3u);
  // JSON object equality compares keys and values, not their order, so the expected object only
  // has to hold the same five entries.
  EXPECT_EQ(doc["checks"][1], (nlohmann::json{{"id", "machine.disk"},
                                              {"status", "warn"},
                                              {"finding", "12.0 GiB free at /srv"},
                                              {"details", {"minimum 5 GiB, recommended 20 GiB"}},
                                              {"next", "free disk space"}}));
  EXPECT_EQ(doc["checks"][2]["status"], "skipped");
}

TEST(DoctorReport, JsonSurvivesBytesThatAreNotUtf8)
{
  auto r = sample();
  r.findings[0].details.push_back("log line \xff\xfe");
  const auto doc = nlohmann::json::parse(doctor::renderJson(r, "1"));
  // Each of the two invalid bytes is replaced by the same three-byte sequence, so the output still
  // parses instead of being rejected.
  EXPECT_EQ(doc["checks"][0]["details"][0], "log line \xef\xbf\xbd\xef\xbf\xbd");
}

TEST(DoctorReport, PlainTextHasNoEscapes)
{
  const auto plain = doctor::renderText(sample(), doctor::Style::plain);
  EXPECT_EQ(plain.find('\033'), std::string::npos);
  // Details and the next step are indented by seven blanks, the width of "[warn] ", under the
  // finding line.
  EXPECT_NE(plain.find("[warn] machine.disk: 12.0 GiB free at /srv\n"
                       "       minimum 5 GiB, recommended 20 GiB\n"
                       "       next: free disk space\n"),
            std::string::npos)
      << plain;
  // The sample's counts: one ok, one warn, no failed and one skipped finding.
  EXPECT_NE(plain.find("1 ok, 1 warning(s), 0 failed, 1 skipped"), std::string::npos);
  // The same report rendered in terminal style does contain escape sequences.
  EXPECT_NE(doctor::renderText(sample(), doctor::Style::terminal).find('\033'), std::string::npos);
}

TEST(DoctorArgs, Table)
{
  struct Row
  {
    std::vector<std::string> args;
    bool ok;
    bool json;
    std::optional<std::string> dir;
  };
  // The rows are: an empty list is valid with no directory. "--" ends option parsing, so a
  // directory starting with dashes is taken. An unknown option, two positionals and an empty
  // argument are each rejected.
  for (const auto& row : std::vector<Row>{
           {{}, true, false, std::nullopt},
           {{"--json", "/srv/k"}, true, true, "/srv/k"},
           {{"--no-color", "--", "--odd-dir"}, true, false, "--odd-dir"},
           {{"--frobnicate"}, false, false, std::nullopt},
           {{"a", "b"}, false, false, std::nullopt},
           {{""}, false, false, std::nullopt},
       }) {
    const auto o = doctor::parseArgs(row.args);
    ASSERT_EQ(o.has_value(), row.ok) << testing::PrintToString(row.args);
    if (o) {
      EXPECT_EQ(o->json, row.json);
      EXPECT_EQ(o->installDir, row.dir);
    }
  }
}

// A world in which every check has an answer: the run-level behaviour, not the checks.
struct Run : testing::Test
{
  doctortest::DoctorWorld w;
  std::ostringstream out;
  std::ostringstream err;

  // Only the two docker commands the run-level tests need get answers.
  void SetUp() override
  {
    w.answer("docker info --format {{json .}}", doctortest::exited(0, doctortest::infoJson(32)));
    w.answer("docker compose version", doctortest::exited(0, "Docker Compose version v2.29.1\n"));
  }
  int run(std::vector<std::string> args, bool terminal = false)
  {
    // out and err are never reset here, so a test that calls run twice sees both outputs.
    return doctor::runDoctor(w.doctor(), args, "/tmp", terminal, out, err);
  }
};

TEST_F(Run, UsageErrorsExitTwo)
{
  EXPECT_EQ(run({"--bogus"}), 2);
  EXPECT_NE(err.str().find("unknown option --bogus"), std::string::npos);
  // A directory that does not exist is a usage error as well, and neither error writes anything to
  // out.
  EXPECT_EQ(run({"/no/such/dir"}), 2);
  EXPECT_TRUE(out.str().empty());
}

TEST_F(Run, HelpAndVersion)
{
  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_EQ(out.str(), "kelvane-doctor 9.9.9\n");
  // out still holds the version line, so the help text is searched for rather than compared.
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(out.str().find("Usage: kelvane-doctor [--json] [--no-color] [INSTALL_DIR]"),
            std::string::npos);
}

TEST_F(Run, ColourOnlyOnATerminalWithoutNoColor)
{
  struct Row
  {
    bool terminal;
    std::vector<std::string> args;
    std::optional<std::string> noColor;
    bool colour;
  };
  for (const auto& row : std::vector<Row>{{true, {}, std::nullopt, true},
                                          {false, {}, std::nullopt, false},
                                          {true, {"--no-color"}, std::nullopt, false},
                                          {true, {}, "1", false},
                                          {true, {}, "", true}}) {
    // NO_COLOR is cleared before each row so one row's value cannot leak into the next; the last
    // row shows that an empty NO_COLOR counts as unset.
    w.world.env.vars->erase("NO_COLOR");
    if (row.noColor) {
      w.setEnv("NO_COLOR", *row.noColor);
    }
    // Only this row's output is inspected.
    out.str("");
    run(row.args, row.terminal);
    EXPECT_EQ(out.str().find('\033') != std::string::npos, row.colour) << out.str();
  }
}

TEST_F(Run, MachineOnlyWithoutAnInstall)
{
  run({"--json"});
  const auto doc = nlohmann::json::parse(out.str());
  std::vector<std::string> ids;
  for (const auto& c : doc["checks"]) {
    ids.push_back(c["id"]);
  }
  // With no install directory argument, only the machine and network checks run, in exactly this
  // order.
  EXPECT_EQ(ids, (std::vector<std::string>{"machine.docker", "machine.engine", "machine.compose",
                                           "machine.resources", "machine.disk", "machine.ports",
                                           "network.provider", "network.echo", "network.clock"}));
}

} // namespace
