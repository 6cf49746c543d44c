/*
 * Runs real child processes through the system ProcessRunner to pin down its behaviour: exit
 * statuses, error texts for a program not found or killed by a signal, PATH lookup taken from the
 * environment seam, argv passed without a shell, stdio routing, and spawn returning while the
 * child still runs. Each test writes scripts and marker files into the temporary directory of
 * fs_fixture::TempDirTest. Some tests change the process's PATH, working directory, variables or
 * stdout/stderr descriptors, and they restore these within the same test.
 */
#include "util/process.hpp"

#include "fs_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fs_fixture::readFile;
using util::Command;
using util::Stdio;

// Wraps a script in sh -c; all three streams default to the null device, so children stay quiet
// unless a case asks to inherit.
Command sh(const std::string& script, Stdio in = Stdio::null, Stdio out = Stdio::null,
           Stdio err = Stdio::null)
{
  return Command{.argv = {"sh", "-c", script}, .in = in, .out = out, .err = err};
}

class SystemProcessRunner : public fs_fixture::TempDirTest
{
protected:
  // Built from the real process environment; tests that change PATH or variables after this member
  // exists show that they take effect at each run call.
  util::ProcessRunner runner = util::systemProcessRunner(util::processEnvironment());
};

TEST_F(SystemProcessRunner, RunReturnsTheExitStatus)
{
  // 255 is included as the largest status a child can report.
  for (int code : {0, 1, 3, 255}) {
    const auto r = runner.run(sh("exit " + std::to_string(code)));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, code);
  }
}

TEST_F(SystemProcessRunner, CommandNotOnPathNamesTheProgram)
{
  const Command missing{.argv = {"kelvane-no-such-program", "info"}};
  const std::string expected =
      "exec: \"kelvane-no-such-program\": executable file not found in $PATH";
  const auto ran = runner.run(missing);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, expected);
  // spawn must fail with the same text as run for a program that cannot be found.
  const auto spawned = runner.spawn(missing);
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error().message, expected);

  // A command with an empty argv is also rejected; its message is not pinned.
  const auto empty = runner.run(Command{});
  ASSERT_FALSE(empty);
}

TEST_F(SystemProcessRunner, ProgramInARelativePathEntryIsNeverRun)
{
  const fs::path program = path("kelvane-relative-program");
  const fs::path ran = path("ran");
  // The script only creates a marker file, so if the marker is absent the program never started.
  std::ofstream(program.string()) << "#!/bin/sh\ntouch '" << ran.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  const auto oldCwd = fs::current_path();
  const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // With "." first in PATH and the temporary directory as working directory, a plain lookup would
  // find the script, and the runner must refuse that match instead of running it.
  fs::current_path(dir_);
  ::setenv("PATH", (".:" + oldPath).c_str(), 1);
  const auto r = runner.run(Command{.argv = {"kelvane-relative-program"}});
  ::setenv("PATH", oldPath.c_str(), 1);
  fs::current_path(oldCwd);
  // PATH and the working directory are restored before the first assertion, because a failed
  // ASSERT returns at once and would leave them changed for later tests.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "exec: \"kelvane-relative-program\": cannot run executable found "
                               "relative to current directory");
  EXPECT_FALSE(fs::exists(ran));
  // Named with a path, it runs.
  EXPECT_EQ(runner.run(Command{.argv = {program.string()}}), 0);
  EXPECT_TRUE(fs::exists(ran));
}

TEST_F(SystemProcessRunner, ArgumentsReachTheChildUnchangedWithoutAShell)
{
  // Spaces, a semicolon, $, backquotes, quotes and * would all be altered if a shell parsed argv.
  const std::string arg = "a b;$HOME `id` \"q\" *";
  const auto out = path("arg");
  // sh -c takes the word after the script ("sh") as $0, so arg becomes $1 and out becomes $2, and
  // printf writes $1 unaltered into the file.
  const Command c{.argv = {"sh", "-c", "printf %s \"$1\" > \"$2\"", "sh", arg, out}};
  ASSERT_EQ(runner.run(c), 0);
  EXPECT_EQ(readFile(out), arg);
}

TEST_F(SystemProcessRunner, ChildInheritsTheEnvironment)
{
  ::setenv("KELVANE_PROCESS_TEST", "from the parent", 1);
  // The variable is set after the runner was built, so the child sees the environment as it stands
  // when run is called.
  EXPECT_EQ(runner.run(sh("[ \"$KELVANE_PROCESS_TEST\" = 'from the parent' ]")), 0);
  ::unsetenv("KELVANE_PROCESS_TEST");
}

// The runner looks the program up in the PATH of the environment seam and hands the child
// exactly that environment, not the process's own.
TEST_F(SystemProcessRunner, ChildGetsTheEnvironmentOfTheSeam)
{
  const fs::path bin = path("bin");
  fs::create_directory(bin);
  const fs::path probe = bin / "kelvane-env-probe";
  const auto seen = path("seen");
  // The probe dumps its environment into a file, one NAME=value per line, which the checks below
  // search.
  std::ofstream(probe.string()) << "#!/bin/sh\n/usr/bin/env > '" << seen << "'\n";
  fs::permissions(probe, fs::perms::owner_all);
  ::setenv("KELVANE_PROCESS_TEST", "from the process", 1);
  // These entries are the child's whole environment: the seam's variable must appear, and the
  // variable set on the process just above must not.
  const std::vector<std::string> entries = {"PATH=" + bin.string(), "KELVANE_SEAM=from the seam"};
  // get answers only PATH, which the runner uses to look up the program; set does nothing and
  // entries supplies the child's environment.
  const util::Environment env{
      .get = [&](const std::string& name) -> std::optional<std::string> {
        if (name == "PATH") {
          return bin.string();
        }
        return std::nullopt;
      },
      .set = [](const std::string&, const std::string&) {},
      .entries = [&] { return entries; },
  };
  const auto seamRunner = util::systemProcessRunner(env);
  const auto ran = seamRunner.run(Command{.argv = {"kelvane-env-probe"}});
  ::unsetenv("KELVANE_PROCESS_TEST");
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(*ran, 0);
  const auto text = readFile(seen);
  EXPECT_NE(text.find("KELVANE_SEAM=from the seam\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("KELVANE_PROCESS_TEST"), std::string::npos) << text;

  // A PATH of the seam without the program: not found, whatever the process's PATH holds.
  const util::Environment empty{
      .get = [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
      .set = [](const std::string&, const std::string&) {},
      .entries = [] { return std::vector<std::string>{}; },
  };
  // With no PATH from the seam even sh is not found, although the process's own PATH would find
  // it.
  const auto notFound = util::systemProcessRunner(empty).run(sh("exit 0"));
  ASSERT_FALSE(notFound);
  EXPECT_EQ(notFound.error().message, "exec: \"sh\": executable file not found in $PATH");
}

TEST_F(SystemProcessRunner, NullStdinIsAtItsEnd)
{
  // read fails only at end of input, so exit 0 means the null stdin gave the child nothing.
  EXPECT_EQ(runner.run(sh("if read -r line; then exit 1; fi; exit 0")), 0);
}

TEST_F(SystemProcessRunner, KilledChildIsAnError)
{
  // The shell kills itself with SIGKILL, so there is no exit status to return and run reports an
  // error starting with "signal: ".
  const auto r = runner.run(sh("kill -KILL $$"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("signal: ")) << r.error().message;
}

// Points this process's stdout and stderr at files while a child runs, then restores them.
TEST_F(SystemProcessRunner, OutputStreamsGoToTheInstallerOrTheNullDevice)
{
  struct Case
  {
    Stdio out;
    Stdio err;
  };
  // All four combinations of inherit and null for stdout and stderr.
  const Case cases[] = {{Stdio::inherit, Stdio::inherit},
                        {Stdio::null, Stdio::inherit},
                        {Stdio::inherit, Stdio::null},
                        {Stdio::null, Stdio::null}};
  for (const auto& c : cases) {
    const fs::path outFile = path("stdout");
    const fs::path errFile = path("stderr");
    // The original descriptors are saved with dup so they can be put back; the two files then
    // stand in for this process's stdout and stderr, which is where an inheriting child writes.
    const int savedOut = ::dup(STDOUT_FILENO);
    const int savedErr = ::dup(STDERR_FILENO);
    const int o = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    const auto r = runner.run(sh("echo to-out; echo to-err >&2", Stdio::null, c.out, c.err));
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    // All four descriptors are closed on each round; once dup2 has restored the standard streams,
    // neither the files' descriptors nor the saved copies are needed.
    for (int fd : {o, e, savedOut, savedErr}) {
      ::close(fd);
    }
    // The checks come after the restore, so any failure output reaches the real standard streams
    // and not the files.
    ASSERT_EQ(r, 0);
    // An inherited stream carries its line into the file, while a null one leaves the file empty.
    EXPECT_EQ(readFile(outFile), c.out == Stdio::inherit ? "to-out\n" : "");
    EXPECT_EQ(readFile(errFile), c.err == Stdio::inherit ? "to-err\n" : "");
  }
}

TEST_F(SystemProcessRunner, SpawnDoesNotWaitForTheChild)
{
  const fs::path go = path("go");
  const fs::path finished = path("finished");
  // The child waits (for at most about ten seconds) for a file that exists only after spawn
  // has returned; a spawn that waited would only return after that time.
  const std::string script = "i=0; while [ ! -f '" + go.string()
                             + "' ] && [ $i -lt 1000 ]; do "
                               "sleep 0.01; i=$((i+1)); done; touch '"
                             + finished.string() + "'";
  // The child is still polling for go when spawn returns, so finished cannot exist yet.
  ASSERT_TRUE(runner.spawn(sh(script)));
  EXPECT_FALSE(fs::exists(finished));
  std::ofstream(go.string()) << "";
  // Waits at most 2000 × 5 ms, about ten seconds, for the child to see go and finish.
  for (int i = 0; i < 2000 && !fs::exists(finished); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(fs::exists(finished));
}

TEST_F(SystemProcessRunner, RunToSuccessNamesTheExitStatus)
{
  // runToSuccess turns a non-zero status into "exit status N" and passes on run's not-found error
  // text unchanged.
  EXPECT_TRUE(util::runToSuccess(runner, sh("exit 0")));
  const auto failed = util::runToSuccess(runner, sh("exit 2"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "exit status 2");
  const auto missing = util::runToSuccess(runner, Command{.argv = {"kelvane-no-such-program"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "exec: \"kelvane-no-such-program\": executable file not found in $PATH");
}

} // namespace
