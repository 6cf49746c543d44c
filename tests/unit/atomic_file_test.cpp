/*
 * Tests util::AtomicFile, which writes into a hidden temporary file next to the target and renames
 * it over the target on commit, and util::Fd, which owns a file descriptor. Each AtomicFileTest
 * case gets a fresh temporary directory from the fixture and aims at the name "secret" in it.
 * Checks look at the target's content and mode and at the full list of names left in the
 * directory, so a leftover temporary file always shows up. Failures that need a file-size limit or
 * a raised signal run in a forked child through statusOfChild. The parent then checks the wait
 * status and the directory the child left behind.
 */
#include "util/atomic_file.hpp"
#include "util/fd.hpp"

#include "case_name.hpp"
#include "fs_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using fs_fixture::modeOf;
using fs_fixture::namesIn;
using fs_fixture::readFile;
using fs_fixture::writeFile;

class AtomicFileTest : public fs_fixture::TempDirTest
{
protected:
  void SetUp() override
  {
    TempDirTest::SetUp();
    // The later checks compare temporary names against dir_ + "/.secret.", so the target sits
    // directly in dir_.
    target_ = path("secret");
  }

  std::string target_;
};

TEST_F(AtomicFileTest, CommitPutsTheWholeContentInPlaceWithExactlyTheModeAskedFor)
{
  // The mode must be 0640 under both masks. Under umask 077 a plain open with 0640 would give
  // 0600, so this pass shows the mode is set exactly and not filtered by the umask.
  for (const mode_t mask : {mode_t(0), mode_t(077)}) {
    // Each pass starts from "old", so the check before commit shows that writes reach only the
    // temporary file.
    writeFile(target_, "old", 0644);
    ::umask(mask);
    auto file = util::AtomicFile::create(target_, 0640);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_TRUE(file->tempPath().starts_with(dir_ + "/.secret.")) << file->tempPath();
    // The temporary name is the dotted prefix plus exactly six characters, for example dir_ +
    // "/.secret." followed by six more.
    EXPECT_EQ(file->tempPath().size(), (dir_ + "/.secret.").size() + 6);
    ASSERT_TRUE(file->write("new "));
    ASSERT_TRUE(file->write("content"));
    EXPECT_EQ(readFile(target_), "old");
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(readFile(target_), "new content");
    EXPECT_EQ(modeOf(target_), 0640u) << "umask " << mask;
    // The temporary file was renamed into place rather than copied, so only the target remains.
    EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"secret"});
  }
}

TEST_F(AtomicFileTest, TemporaryNameOfADotFileKeepsOneLeadingDot)
{
  // For ".env" the prefix is "/.env." and not "/..env.", so a name that already starts with a dot
  // gets no second dot.
  auto file = util::AtomicFile::create(path(".env"), 0600);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->tempPath().starts_with(dir_ + "/.env.")) << file->tempPath();
}

TEST_F(AtomicFileTest, ALinkAtTheNameIsReplacedAndItsTargetUntouched)
{
  writeFile(path("precious"), "precious");
  // The target name is a link to "precious". Commit must replace the link itself instead of
  // writing through it.
  fs::create_symlink(path("precious"), target_);
  auto file = util::AtomicFile::create(target_, 0600);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("mine"));
  ASSERT_TRUE(file->commit());
  EXPECT_FALSE(fs::is_symlink(target_));
  EXPECT_EQ(readFile(target_), "mine");
  EXPECT_EQ(readFile(path("precious")), "precious");
}

TEST_F(AtomicFileTest, AbandonedFileLeavesTheTargetAndNoTemporaryFile)
{
  writeFile(target_, "old");
  {
    auto file = util::AtomicFile::create(target_, 0600);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("half"));
    // While the file is open, the directory holds the target and the temporary file.
    EXPECT_EQ(namesIn(dir_).size(), 2u);
  }
  // Leaving the scope without commit destroys the AtomicFile. The target keeps "old" and the
  // temporary name is gone.
  EXPECT_EQ(readFile(target_), "old");
  EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"secret"});
}

TEST_F(AtomicFileTest, FailedRenameRemovesTheTemporaryFile)
{
  // A non-empty directory at the target name makes the final rename fail, although create and
  // write succeed.
  fs::create_directory(target_);
  writeFile(target_ + "/inside", "x");
  auto file = util::AtomicFile::create(target_, 0600);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("data"));
  const auto committed = file->commit();
  ASSERT_FALSE(committed);
  EXPECT_TRUE(committed.error().message.starts_with("rename " + dir_ + "/.secret."))
      << committed.error().message;
  EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"secret"});
}

TEST_F(AtomicFileTest, MissingDirectoryFailsAtCreation)
{
  const auto file = util::AtomicFile::create(path("missing/secret"), 0600);
  ASSERT_FALSE(file);
  // The temporary path is built inside the missing directory, and the message ends with the
  // system's error text.
  EXPECT_TRUE(file.error().message.starts_with("create temporary file " + dir_ + "/missing/."))
      << file.error().message;
  EXPECT_TRUE(file.error().message.ends_with(": No such file or directory"));
}

// Runs `body` in a child process and returns its wait status.
int statusOfChild(const std::function<int()>& body)
{
  // The child runs `body` and leaves through _exit, so it never returns into the test framework or
  // runs the parent's exit handlers.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(AtomicFileTest, FailedWriteRemovesTheTemporaryFile)
{
  writeFile(target_, "old");
  const int status = statusOfChild([&] {
    // The soft file-size limit is 4096 bytes with no hard limit, so an 8192-byte write exceeds it.
    // SIGXFSZ is ignored so the write fails with "File too large" instead of killing the child.
    // Exit code 77 means this setup could not be made.
    const struct rlimit limit{4096, RLIM_INFINITY};
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return 77;
    }
    auto file = util::AtomicFile::create(target_, 0600);
    if (!file) {
      return 1;
    }
    const auto written = file->write(std::string(8192, 'x'));
    // Exit 0 means the write failed with the expected error, 2 means any other outcome, and 1
    // means creation failed.
    return !written && written.error().message.ends_with(": File too large") ? 0 : 2;
  });
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 77) << "cannot limit the file size here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // `file` is destroyed when the lambda returns, before _exit, so these checks see what the child
  // left on disk.
  EXPECT_EQ(readFile(target_), "old");
  EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"secret"});
}

struct SignalCase
{
  // Read by case_name::caseName to name each instantiated case.
  const char* name;
  int signal;
  // Whether the child commits after raising the signal or only lets the file be destroyed.
  bool commit;
};

class AtomicFileSignalTest : public AtomicFileTest, public testing::WithParamInterface<SignalCase>
{
};

// A signal that arrives while the file is written takes effect only once the file is in place
// or gone: the run ends as the signal says, and no temporary copy of the content stays behind.
TEST_P(AtomicFileSignalTest, SignalDuringTheWriteEndsTheRunAfterwardsWithoutATemporaryFile)
{
  writeFile(target_, "old");
  const auto [name, sig, commit] = GetParam();
  // Copies the signal and flag into the child's lambda through init-captures.
  const int status = statusOfChild([&, sig = sig, commit = commit] {
    auto file = util::AtomicFile::create(target_, 0600);
    if (!file || !file->write("new")) {
      return 1;
    }
    ::raise(sig);
    if (commit) {
      (void)file->commit();
    }
    // In a passing run this exit code is never seen, because the deferred signal ends the child
    // first.
    return 0;
  });
  // Ending by the signal, not by exit status 0, shows the signal was deferred rather than
  // swallowed.
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), sig);
  EXPECT_EQ(readFile(target_), commit ? "new" : "old");
  EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"secret"});
}

// Three committed rows cover different signals, and one abandoned row covers removal by
// destruction while a signal is pending.
INSTANTIATE_TEST_SUITE_P(Signals, AtomicFileSignalTest,
                         testing::Values(SignalCase{"INT_committed", SIGINT, true},
                                         SignalCase{"TERM_committed", SIGTERM, true},
                                         SignalCase{"HUP_committed", SIGHUP, true},
                                         SignalCase{"TERM_abandoned", SIGTERM, false}),
                         case_name::caseName);

// fcntl(F_GETFD) returns -1 on a closed descriptor, and it serves here as the probe for open
// versus closed.
TEST(FdTest, ClosesWhatItOwnsAndNothingElse)
{
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    util::Fd owner(fds[0]);
    // After the move only `moved` owns fds[0]. The emptied `owner` must not close it again at
    // scope end.
    util::Fd moved(std::move(owner));
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), fds[0]);
    EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
  }
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
  util::Fd other(fds[1]);
  // release gives up ownership without closing. Closing the now-empty Fd still reports success,
  // and the released descriptor stays open.
  const int released = other.release();
  EXPECT_FALSE(other);
  EXPECT_TRUE(other.close());
  EXPECT_NE(::fcntl(released, F_GETFD), -1);
  util::Fd reassigned(released);
  int more[2];
  ASSERT_EQ(::pipe(more), 0);
  ::close(more[1]);
  // Move assignment closes the descriptor held before (`released`) and takes over more[0].
  reassigned = util::Fd(more[0]);
  EXPECT_EQ(::fcntl(released, F_GETFD), -1);
  EXPECT_TRUE(reassigned.close());
  EXPECT_EQ(::fcntl(more[0], F_GETFD), -1);
}

} // namespace
