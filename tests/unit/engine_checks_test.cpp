/*
 * Tests the engine helpers. findDockerOnPath searches a PATH string over a scratch tree;
 * checkDocker and checkDockerStarted ask yes/no questions on a fake console; startDocker launches
 * the engine and polls `docker version` on a fake clock. FakeWorld bundles the environment,
 * console streams, command runner and clock. runner.onRun and onSpawn decide each command's
 * result, and runner.calls records every command, whether it was spawned and the clock time it ran
 * at. One table of typed answers drives both questions.
 */
#include "engine/engine_checks.hpp"

#include "fakes.hpp"
#include "fs_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using fakes::FakeWorld;

// A scratch tree of PATH directories: exe/ and exe2/ hold an executable docker, noexec/ a
// docker without execute permission, dirdocker/ a directory named docker, empty/ nothing.
class FindDockerOnPath : public fs_fixture::TempDirTest
{
protected:
  void SetUp() override
  {
    TempDirTest::SetUp();
    // "dirdocker/docker" is created as a directory, so that PATH entry holds a docker that is not
    // a file.
    for (const char* d : {"exe", "exe2", "noexec", "dirdocker/docker", "empty"}) {
      fs::create_directories(path(d));
    }
    writeFile(path("exe/docker"), 0755);
    writeFile(path("exe2/docker"), 0755);
    writeFile(path("noexec/docker"), 0644);
    // The relative-entry test changes the working directory, so it is saved here and restored in
    // TearDown before the scratch tree is removed.
    oldCwd = fs::current_path();
  }
  void TearDown() override
  {
    fs::current_path(oldCwd);
    TempDirTest::TearDown();
  }
  static void writeFile(const fs::path& p, mode_t mode)
  {
    // Only the mode matters to the lookup; the content just makes the file non-empty.
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), mode);
  }
  // `pattern` with every "{T}" replaced by the scratch root.
  std::string expand(std::string pattern) const
  {
    // The search restarts from the beginning after each replacement.
    for (auto at = pattern.find("{T}"); at != std::string::npos; at = pattern.find("{T}")) {
      pattern.replace(at, 3, dir_);
    }
    return pattern;
  }

  struct Lookup
  {
    const char* path;
    const char* expected; // nullptr: not found
  };

  // findDockerOnPath over the PATH of each of `lookups`, with "{T}" expanded in both columns.
  void expectLookups(std::initializer_list<Lookup> lookups) const
  {
    for (const auto& l : lookups) {
      // Both the PATH and the expected path get the scratch root expanded.
      const auto found = engine::findDockerOnPath(expand(l.path));
      if (l.expected == nullptr) {
        EXPECT_EQ(found, std::nullopt) << l.path;
      } else {
        EXPECT_EQ(found, expand(l.expected)) << l.path;
      }
    }
  }

  fs::path oldCwd;
};

TEST_F(FindDockerOnPath, FirstExecutableRegularFileInAnAbsoluteEntryDecides)
{
  // A trailing slash still finds the file, and the first directory with an executable regular
  // docker wins. Empty, missing, non-executable and directory entries are passed over; a PATH with
  // none of them executable, an empty PATH and an unset PATH find nothing.
  expectLookups({
      {"{T}/exe", "{T}/exe/docker"},
      {"{T}/exe/", "{T}/exe/docker"},
      {"{T}/exe2:{T}/exe", "{T}/exe2/docker"},
      {"{T}/empty:{T}/exe", "{T}/exe/docker"},
      {"{T}/noexec:{T}/exe", "{T}/exe/docker"},
      {"{T}/dirdocker:{T}/exe", "{T}/exe/docker"},
      {"{T}/missing:{T}/exe2", "{T}/exe2/docker"},
      {"{T}/empty:{T}/noexec:{T}/dirdocker", nullptr},
      {"", nullptr},
  });
  EXPECT_EQ(engine::findDockerOnPath(std::nullopt), std::nullopt);
}

TEST_F(FindDockerOnPath, MatchInARelativeEntryMeansNotFound)
{
  // Relative entries resolve against the working directory, which now holds exe/ with a docker in
  // it.
  fs::current_path(dir_);
  // A relative entry that holds docker makes the whole lookup "not found", even when a later
  // absolute entry has one.
  expectLookups({
      {"exe:{T}/exe2", nullptr},
      {"./exe:{T}/exe2", nullptr},
      // A relative entry without a match does not decide anything.
      {"empty:{T}/exe2", "{T}/exe2/docker"},
      {"bin:{T}/exe2", "{T}/exe2/docker"},
      // An absolute match before the relative one wins.
      {"{T}/exe2:exe", "{T}/exe2/docker"},
  });
  // The empty entry and "." both stand for the working directory.
  fs::current_path(path("exe"));
  // The working directory is now exe/, so the empty entry, an empty entry between colons, a
  // trailing colon and "." each point at a docker.
  expectLookups({
      {":{T}/exe2", nullptr},
      {"{T}/empty::{T}/exe2", nullptr},
      {"{T}/empty:", nullptr},
      {".:{T}/exe2", nullptr},
  });
}

TEST_F(FindDockerOnPath, CheckDockerReadsPathFromTheEnvironment)
{
  FakeWorld w;
  (*w.env.vars)["PATH"] = path("exe");
  ASSERT_TRUE(engine::checkDocker(w.sys));
  EXPECT_EQ(w.out.str(), "Docker is already installed - good!\n");
  // A docker found on PATH is enough; no command is run to confirm it.
  EXPECT_TRUE(w.runner.calls->empty());
}

// Expects `command` to run with all three standard streams on the null device.
void expectNoStdio(const util::Command& command)
{
  EXPECT_EQ(command.in, util::Stdio::null);
  EXPECT_EQ(command.out, util::Stdio::null);
  EXPECT_EQ(command.err, util::Stdio::null);
}

// The yes/no answers of both engine questions, as typed on standard input.
struct Answer
{
  const char* input;
  bool yes;
};
// Only a first word of exactly y or Y counts as yes, after blanks and a CR are trimmed. "yes",
// "yy", an empty line and end of input all count as no.
const Answer kAnswers[] = {
    {"y\n", true},      {"Y\n", true}, {" y \n", true},  {"y\r\n", true},
    {"y more\n", true}, {"y", true},   {"yes\n", false}, {"Yes\n", false},
    {"n\n", false},     {"\n", false}, {"", false},      {"yy\n", false},
};

class EngineQuestion : public testing::TestWithParam<Answer>
{
};

TEST_P(EngineQuestion, DockerMissing)
{
  FakeWorld w(GetParam().input);
  (*w.env.vars)["PATH"] = "/nonexistent-kelvane-dir";
  const auto r = engine::checkDocker(w.sys);
  const std::string asked = "Docker is not installed.\nDo you want to install Docker? (y/n): ";
  if (GetParam().yes) {
    EXPECT_TRUE(r);
    EXPECT_EQ(w.out.str(), asked + "Installing Docker on macOS...\n");
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 1);
    EXPECT_EQ(w.out.str(), asked + "Docker is required to run this application. Exiting.\n");
  }
  // Neither answer runs a command through the runner.
  EXPECT_TRUE(w.runner.calls->empty());
}

TEST_P(EngineQuestion, EngineStopped)
{
  FakeWorld w(GetParam().input);
  *w.runner.onRun = [](const util::Command& c) -> util::Result<int> {
    // docker info fails while every other command succeeds, including docker version, so after a
    // yes the first poll already sees the engine up.
    return c.argv[1] == "info" ? 1 : 0;
  };
  const auto r = engine::checkDockerStarted(w.sys);
  // The newline follows the question before any answer is read.
  const std::string asked = "Docker is not running. Do you want to start it? (y/n): \n";
  if (GetParam().yes) {
    EXPECT_TRUE(r);
    EXPECT_EQ(w.out.str(),
              asked
                  + "Docker start command issued, waiting for it to become available...\n"
                    "Docker is up!\n");
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 1);
    EXPECT_EQ(w.out.str(), asked); // declining ends the run without a word
    // Only the docker info probe ran.
    EXPECT_EQ(w.runner.calls->size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, EngineQuestion, testing::ValuesIn(kAnswers));

TEST(CheckDockerStarted, RunningEngineAsksNothing)
{
  FakeWorld w("y\n");
  ASSERT_TRUE(engine::checkDockerStarted(w.sys));
  EXPECT_EQ(w.out.str(), "Docker is running - good!\n");
  ASSERT_EQ(w.runner.calls->size(), 1u);
  const auto& info = w.runner.calls->front();
  EXPECT_EQ(info.command.argv, (std::vector<std::string>{"docker", "info"}));
  // The probe is run and waited for rather than spawned, with every standard stream on the null
  // device.
  EXPECT_FALSE(info.spawned);
  expectNoStdio(info.command);
}

TEST(CheckDockerStarted, DockerThatCannotStartCountsAsNotRunning)
{
  FakeWorld w("n\n");
  *w.runner.onRun = [](const util::Command&) -> util::Result<int> {
    // A runner error on docker info counts as an engine that is not running, so the question is
    // still asked.
    return util::fail("exec: \"docker\": executable file not found in $PATH");
  };
  const auto r = engine::checkDockerStarted(w.sys);
  ASSERT_FALSE(r);
  EXPECT_EQ(w.out.str(), "Docker is not running. Do you want to start it? (y/n): \n");
}

TEST(CheckDockerStarted, FailedStartIsReportedAndStopsTheRun)
{
  FakeWorld w("y\n");
  *w.runner.onRun = [](const util::Command&) -> util::Result<int> { return 1; };
  const auto r = engine::checkDockerStarted(w.sys);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 1);
  EXPECT_EQ(w.out.str(), "Docker is not running. Do you want to start it? (y/n): \n"
                         "Docker start command issued, waiting for it to become available...\n"
                         "Failed to start Docker: docker did not start in time\n");
}

class StartDocker : public testing::Test
{
protected:
  // `docker version` answers with exit status 0 from the `upFrom`-th call on (0: never).
  void engineUpFrom(int upFrom)
  {
    // Shared so that the copy of the lambda held by the runner and every call of it count on one
    // integer.
    auto count = std::make_shared<int>(0);
    *w.runner.onRun = [count, upFrom](const util::Command&) -> util::Result<int> {
      ++*count;
      // With upFrom 4, calls 1 to 3 return 1 and call 4 onward return 0.
      return upFrom != 0 && *count >= upFrom ? 0 : 1;
    };
  }
  std::vector<fakes::RecordedCommand> versionRuns() const
  {
    std::vector<fakes::RecordedCommand> out;
    for (const auto& call : *w.runner.calls) {
      // Keeps only the polls, leaving out the spawned launch command.
      if (call.command.argv == std::vector<std::string>{"docker", "version"}) {
        out.push_back(call);
      }
    }
    return out;
  }

  FakeWorld w;
};

TEST_F(StartDocker, UpAtTheFourthAttempt)
{
  engineUpFrom(4);
  ASSERT_TRUE(engine::startDocker(w.sys));
  EXPECT_EQ(w.out.str(), "Docker start command issued, waiting for it to become available...\n"
                         "Docker is up!\n");
  const auto& launch = w.runner.calls->front();
  EXPECT_EQ(launch.command.argv, (std::vector<std::string>{"open", "-a", "Docker"}));
  EXPECT_TRUE(launch.spawned);
  expectNoStdio(launch.command);
  const auto runs = versionRuns();
  ASSERT_EQ(runs.size(), 4u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // Each poll follows a 2 second sleep, so the polls run at 2, 4, 6 and 8 seconds, and success
    // at the fourth leaves the clock at 8.
    EXPECT_DOUBLE_EQ(runs[i].at, 2.0 * static_cast<double>(i + 1));
    EXPECT_EQ(runs[i].command.out, util::Stdio::null);
    EXPECT_EQ(runs[i].command.err, util::Stdio::null);
  }
  EXPECT_DOUBLE_EQ(w.clock.seconds(), 8.0);
}

TEST_F(StartDocker, NeverUpGivesUpAfterThirtyAttempts)
{
  engineUpFrom(0);
  const auto r = engine::startDocker(w.sys);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "docker did not start in time");
  // Thirty polls at 2 seconds each take the clock to 60, and "Docker is up!" is never printed.
  EXPECT_EQ(versionRuns().size(), 30u);
  EXPECT_DOUBLE_EQ(w.clock.seconds(), 60.0);
  EXPECT_EQ(w.out.str(), "Docker start command issued, waiting for it to become available...\n");
}

TEST_F(StartDocker, LaunchFailureReturnsAtOnce)
{
  *w.runner.onSpawn = [](const util::Command&) -> util::Status {
    return util::fail("exec: \"open\": executable file not found in $PATH");
  };
  const auto r = engine::startDocker(w.sys);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "exec: \"open\": executable file not found in $PATH");
  EXPECT_EQ(w.out.str(), "");
  EXPECT_EQ(w.runner.calls->size(), 1u);
  // A launch failure returns before any sleep or poll and prints nothing.
  EXPECT_TRUE(w.clock.sleeps->empty());
}

} // namespace
