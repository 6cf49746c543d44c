/*
 * Tests the .env writer. applyEnvSetting is a pure text rewrite that replaces or keeps a key's
 * line, or appends the line when the key is absent. updateEnvFile applies it to dir/.env on disk,
 * and updateEnvFileOrStop prints a failure on the console and stops. Failure cases run in a forked
 * child, so chmod, mount namespaces, SIGXFSZ handling and file size limits change only that child,
 * which reports its outcome as its exit code. The disk tests check mode, owner, symbolic link
 * handling, and that no temporary file is left behind.
 */
#include "config/env_file.hpp"

#include "case_name.hpp"
#include "fs_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using config::Override;
using fs_fixture::modeOf;
using fs_fixture::namesIn;
using fs_fixture::readFile;
using fs_fixture::writeFile;

struct SettingCase
{
  const char* name;
  std::string content;
  std::string key;
  std::string value;
  // Whether an existing line for the key is replaced or left as it is.
  Override override;
  std::string expected;
};

class ApplyEnvSettingTest : public testing::TestWithParam<SettingCase>
{
};

TEST_P(ApplyEnvSettingTest, RewritesTheLines)
{
  const auto& c = GetParam();
  EXPECT_EQ(config::applyEnvSetting(c.content, c.key, c.value, c.override), c.expected);
}

// Output uses LF only: CRLF becomes LF, but only one CR before each line end is dropped and an
// inner CR stays. A missing final newline is added before an appended line. With override, every
// duplicate line of the key gets the new value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyEnvSettingTest,
    testing::Values(
        SettingCase{"empty_file", "", "K", "v", Override::yes, "K=v\n"},
        SettingCase{"override_first_of_two", "A=1\nB=2\n", "A", "9", Override::yes, "A=9\nB=2\n"},
        SettingCase{"keep_without_override", "A=1\nB=2\n", "A", "9", Override::no, "A=1\nB=2\n"},
        SettingCase{"last_line_without_newline", "A=1\nB=2", "C", "3", Override::yes,
                    "A=1\nB=2\nC=3\n"},
        SettingCase{"crlf_present", "A=1\r\nB=2\r\n", "A", "9", Override::yes, "A=9\nB=2\n"},
        SettingCase{"crlf_absent", "A=1\r\nB=2\r\n", "C", "3", Override::no, "A=1\nB=2\nC=3\n"},
        SettingCase{"cr_at_very_end", "A=1\r", "B", "2", Override::no, "A=1\nB=2\n"},
        SettingCase{"only_one_cr_dropped", "A=1\r\r\n", "B", "2", Override::no, "A=1\r\nB=2\n"},
        SettingCase{"inner_cr_kept", "A=1\r2\n", "B", "2", Override::no, "A=1\r2\nB=2\n"},
        SettingCase{"duplicates_override", "A=1\nX=0\nA=2\n", "A", "9", Override::yes,
                    "A=9\nX=0\nA=9\n"},
        SettingCase{"duplicates_kept", "A=1\nX=0\nA=2\n", "A", "9", Override::no,
                    "A=1\nX=0\nA=2\n"},
        SettingCase{"empty_value_counts", "POSTGRES_PASSWORD=\n", "POSTGRES_PASSWORD", "abc",
                    Override::no, "POSTGRES_PASSWORD=\n"},
        SettingCase{"longer_key_not_matched", "MINIO_ROOT_PASSWORD=x\n", "MINIO_ROOT", "y",
                    Override::yes, "MINIO_ROOT_PASSWORD=x\nMINIO_ROOT=y\n"},
        // Every form in which the dotenv loader reads the key is the key's line: replaced in its
        // place when overriding, kept as it is otherwise, never followed by a second line.
        SettingCase{"indented_matched", "A=0\n  K=1\nB=2\n", "K", "2", Override::yes,
                    "A=0\nK=2\nB=2\n"},
        SettingCase{"tab_indented_matched", "\tK=1\n", "K", "2", Override::yes, "K=2\n"},
        SettingCase{"export_matched", "export K=1\nB=2\n", "K", "2", Override::yes, "K=2\nB=2\n"},
        SettingCase{"export_kept", "export K=1\n", "K", "2", Override::no, "export K=1\n"},
        SettingCase{"indented_export_tab_matched", " export\t K=1\n", "K", "2", Override::yes,
                    "K=2\n"},
        SettingCase{"blank_before_equals_matched", "K =1\n", "K", "2", Override::yes, "K=2\n"},
        SettingCase{"cr_before_equals_matched", "K\r=1\r\n", "K", "2", Override::yes, "K=2\n"},
        SettingCase{"blanks_around_equals_kept", "POSTGRES_PASSWORD\t=  old\n", "POSTGRES_PASSWORD",
                    "new", Override::no, "POSTGRES_PASSWORD\t=  old\n"},
        SettingCase{"export_as_key_matched", "export=1\n", "export", "2", Override::yes,
                    "export=2\n"},
        SettingCase{"export_without_blank_not_matched", "exportK=1\n", "K", "2", Override::yes,
                    "exportK=1\nK=2\n"},
        SettingCase{"comment_not_matched", "#K=1\n", "K", "2", Override::yes, "#K=1\nK=2\n"},
        SettingCase{"commented_export_not_matched", "# export K=1\n", "K", "2", Override::yes,
                    "# export K=1\nK=2\n"},
        SettingCase{"longer_key_after_blanks_not_matched", "  KEY =1\n", "K", "2", Override::yes,
                    "  KEY =1\nK=2\n"},
        SettingCase{"other_blank_not_matched", "\vK=1\n", "K", "2", Override::yes, "\vK=1\nK=2\n"},
        SettingCase{"case_sensitive", "k=1\n", "K", "2", Override::yes, "k=1\nK=2\n"},
        SettingCase{"blank_and_comment_lines_stay", "# top\n\nA=1\n\n# end\n", "A", "2",
                    Override::yes, "# top\n\nA=2\n\n# end\n"},
        SettingCase{"single_empty_line", "\n", "A", "1", Override::yes, "\nA=1\n"},
        SettingCase{"value_with_equals", "JWT_BASE64_SECRET=ab==\nJWT=1\n", "JWT",
                    "c=d=", Override::yes, "JWT_BASE64_SECRET=ab==\nJWT=c=d=\n"}),
    case_name::caseName);

// What a call of updateEnvFile in a child process came to.
enum Outcome { kDone = 0, kOpenFailed = 10, kWriteFailed = 20, kCannotPrepare = 77 };

// Any failure other than open counts as a write failure.
int outcomeOf(const std::expected<void, config::EnvFileError>& r)
{
  if (r) {
    return kDone;
  }
  return r.error().failure == config::EnvFileFailure::open ? kOpenFailed : kWriteFailed;
}

// Runs `prepare` and then `body` in a child process, so that the mounts and limits that
// `prepare` changes never reach the test process. Returns the child's exit status.
int inChild(const std::function<bool()>& prepare, const std::function<int()>& body)
{
  // The child runs prepare and body; the parent only waits.
  const pid_t pid = ::fork();
  // _exit ends the forked copy of the test process without running its exit handlers. A failed
  // prepare exits with kCannotPrepare so the caller can skip the test.
  if (pid == 0) {
    ::_exit(prepare() ? body() : kCannotPrepare);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which matches no outcome.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

enum class KeepWritable { nothing, envFile };

// Makes `dir` unwritable for this process. Root ignores mode bits, so for root the directory
// becomes a read-only bind mount in a mount namespace of its own (Linux only); with
// KeepWritable::envFile, `dir`/.env is bound over itself writable again.
bool makeReadOnly(const std::string& dir, KeepWritable keep)
{
  // For other users, mode bits suffice: 0555 denies creating files in the directory.
  if (::geteuid() != 0) {
    return ::chmod(dir.c_str(), 0555) == 0;
  }
#ifdef __linux__
  const auto env = dir + "/.env";
  // Remounting a bind mount changes only its own flags.
  const unsigned long remount = MS_REMOUNT | MS_BIND;
  // Order matters. A private mount namespace comes first, then / is made private so the later
  // mounts do not propagate back to the parent namespace. Next dir is bound onto itself and
  // remounted read-only. For envFile, .env gets a bind of its own, remounted without MS_RDONLY, so
  // it stays writable inside the read-only directory.
  return ::unshare(CLONE_NEWNS) == 0
         && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
         && ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0
         && ::mount(nullptr, dir.c_str(), nullptr, remount | MS_RDONLY, nullptr) == 0
         && (keep == KeepWritable::nothing
             || (::mount(env.c_str(), env.c_str(), nullptr, MS_BIND, nullptr) == 0
                 && ::mount(nullptr, env.c_str(), nullptr, remount, nullptr) == 0));
#else
  (void)keep;
  // As root without Linux mount namespaces, preparing fails, so the caller skips the test.
  return false;
#endif
}

class UpdateEnvFileTest : public fs_fixture::TempDirTest
{
protected:
  void SetUp() override
  {
    TempDirTest::SetUp();
    env_ = path(".env");
  }

  int updateInChild(KeepWritable keep)
  {
    // Both lambdas capture by reference and run only in the child, on its copy of the fixture.
    return inChild(
        [&] { return makeReadOnly(dir_, keep); },
        [&] { return outcomeOf(config::updateEnvFile(dir_, "K", "new", Override::yes)); });
  }

  std::string env_;
  std::istringstream in_;
  std::ostringstream out_;
  // The console reads from the empty in_ and writes to out_, which the step tests inspect.
  util::Console console_{in_, out_};
};

// Lets a file grow to 4096 bytes at most; a write beyond fails instead of raising a signal.
bool limitFileSize()
{
  // The soft limit is 4096 bytes; the hard limit stays unlimited.
  const struct rlimit limit{4096, RLIM_INFINITY};
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the child.
  return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

TEST_F(UpdateEnvFileTest, CreatesAMissingFileForTheOwnerOnly)
{
  // Under each of the three umasks, the new file ends up 0600.
  for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
    fs::remove(env_);
    ::umask(mask);
    ASSERT_TRUE(config::updateEnvFile(dir_, "DNS_PROVIDER_URL", "https://p/api", Override::yes));
    EXPECT_EQ(readFile(env_), "DNS_PROVIDER_URL=https://p/api\n");
    EXPECT_EQ(modeOf(env_), 0600u) << "umask " << mask;
  }
}

TEST_F(UpdateEnvFileTest, KeepsTheModeAndOwnerOfAnExistingFile)
{
  writeFile(env_, "# mine\r\nA=1", 0620);
  const bool root = ::geteuid() == 0;
  if (root) {
    // As root, the file can be given another owner and group, to check that the rewrite keeps
    // them.
    ASSERT_EQ(::chown(env_.c_str(), 1234, 5678), 0);
  }
  ASSERT_TRUE(config::updateEnvFile(dir_, "A", "2", Override::yes));
  // The CRLF is normalised and the missing final newline added.
  EXPECT_EQ(readFile(env_), "# mine\nA=2\n");
  EXPECT_EQ(modeOf(env_), 0620u);
  if (root) {
    struct stat st{};
    ASSERT_EQ(::stat(env_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  // No temporary file is left next to .env.
  EXPECT_EQ(namesIn(dir_), std::vector<std::string>{".env"});
}

TEST_F(UpdateEnvFileTest, ExistingFileLosesTheReadBitsOfGroupAndOthers)
{
  const struct
  {
    mode_t before;
    mode_t after;
  } cases[] = {{0600, 0600}, {0640, 0600}, {0644, 0600}, {0664, 0620},
               {0604, 0600}, {0400, 0400}, {0660, 0620}};
  for (const auto& c : cases) {
    writeFile(env_, "A=1\n", c.before);
    ASSERT_TRUE(config::updateEnvFile(dir_, "B", "2", Override::yes));
    EXPECT_EQ(modeOf(env_), c.after) << std::oct << c.before;
  }
}

TEST_F(UpdateEnvFileTest, ReplacesTheTargetOfASymbolicLink)
{
  fs::create_directory(dir_ + "/real");
  writeFile(dir_ + "/real/settings", "A=1\n", 0640);
  // A relative link, resolved against the directory that holds .env.
  fs::create_symlink("real/settings", env_);
  ASSERT_TRUE(config::updateEnvFile(dir_, "B", "2", Override::no));
  EXPECT_TRUE(fs::is_symlink(env_));
  EXPECT_EQ(fs::read_symlink(env_), "real/settings");
  // The link itself stays as it was; the target gets the new content, and its 0640 mode becomes
  // 0600.
  EXPECT_EQ(readFile(dir_ + "/real/settings"), "A=1\nB=2\n");
  EXPECT_EQ(modeOf(dir_ + "/real/settings"), 0600u);
  // No temporary file is left in the target's directory either.
  EXPECT_EQ(namesIn(dir_ + "/real"), std::vector<std::string>{"settings"});
}

TEST_F(UpdateEnvFileTest, ReadsLinesOfAnyLength)
{
  // A 200000-character line followed by the key to replace.
  const std::string longLine = "LONG=" + std::string(200000, 'x');
  writeFile(env_, longLine + "\nA=1\n");
  ASSERT_TRUE(config::updateEnvFile(dir_, "A", "2", Override::yes));
  EXPECT_EQ(readFile(env_), longLine + "\nA=2\n");
}

TEST_F(UpdateEnvFileTest, ReadOnlyDirectoryWithoutFileFailsToOpen)
{
  // With the directory read-only and no .env yet, creating the file fails at open and nothing
  // appears.
  const int outcome = updateInChild(KeepWritable::nothing);
  if (outcome == kCannotPrepare) {
    GTEST_SKIP() << "cannot make a read-only directory here";
  }
  EXPECT_EQ(outcome, kOpenFailed);
  EXPECT_FALSE(fs::exists(env_));
}

TEST_F(UpdateEnvFileTest, UnwritableExistingFileFailsToOpenAndStaysIntact)
{
  // A 0444 file in a read-only directory cannot be opened for writing.
  writeFile(env_, "A=1\r\nK=old", 0444);
  const int outcome = updateInChild(KeepWritable::nothing);
  if (outcome == kCannotPrepare) {
    GTEST_SKIP() << "cannot make a read-only directory here";
  }
  EXPECT_EQ(outcome, kOpenFailed);
  // The old bytes, CRLF and missing final newline included, stay exactly as they were.
  EXPECT_EQ(readFile(env_), "A=1\r\nK=old");
}

TEST_F(UpdateEnvFileTest, FailedTemporaryFileLeavesTheOldFileIntact)
{
  writeFile(env_, "A=1\r\nK=old", 0644);
  // .env itself stays writable but the directory does not, so the step that fails is creating the
  // temporary file, reported as a write failure.
  const int outcome = updateInChild(KeepWritable::envFile);
  if (outcome == kCannotPrepare) {
    GTEST_SKIP() << "cannot make a read-only directory here";
  }
  EXPECT_EQ(outcome, kWriteFailed);
  EXPECT_EQ(readFile(env_), "A=1\r\nK=old");
  EXPECT_EQ(namesIn(dir_), std::vector<std::string>{".env"});
}

TEST_F(UpdateEnvFileTest, FailedWriteLeavesTheOldFileIntactAndNoTemporaryFile)
{
  // More than 4096 bytes, written by the parent before the limit applies in the child.
  const std::string old = "A=1\n# " + std::string(5000, 'c') + "\nK=old\n";
  writeFile(env_, old);
  // A file size limit below the new content makes the write of the temporary file fail.
  const int outcome = inChild(limitFileSize, [&] {
    return outcomeOf(config::updateEnvFile(dir_, "K", "new", Override::yes));
  });
  EXPECT_EQ(outcome, kWriteFailed);
  EXPECT_EQ(readFile(env_), old);
  EXPECT_EQ(namesIn(dir_), std::vector<std::string>{".env"});
}

TEST_F(UpdateEnvFileTest, StepPrintsTheWriteFailureWithoutTheValue)
{
  writeFile(env_, "# " + std::string(5000, 'c') + "\n");
  const int outcome = inChild(limitFileSize, [&] {
    // The printed error names the temporary file, which starts with ".env.", and ends with the
    // system's text for the file size error. The secret value must never appear in it.
    const auto r = config::updateEnvFileOrStop(console_, dir_, "SECRET", "s3cr3t", Override::yes);
    const auto text = out_.str();
    const bool ok = !r && text.starts_with("Failed to write .env file: write " + dir_ + "/.env.")
                    && text.ends_with(": File too large\n")
                    && text.find("s3cr3t") == std::string::npos;
    return ok ? 0 : 1;
  });
  EXPECT_EQ(outcome, 0);
}

TEST_F(UpdateEnvFileTest, StepPrintsTheOpenFailureAndStops)
{
  // A directory that does not exist fails at open; the step prints the error and stops with status
  // 1.
  const auto r = config::updateEnvFileOrStop(console_, dir_ + "/missing", "K", "v", Override::yes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 1);
  EXPECT_EQ(out_.str(), "Failed to open .env file: open " + dir_
                            + "/missing/.env: No such file or directory\n");
}

TEST_F(UpdateEnvFileTest, StepPrintsNothingOnSuccess)
{
  // A trailing slash on the directory still leads to the same .env.
  EXPECT_TRUE(config::updateEnvFileOrStop(console_, dir_ + "/", "K", "v", Override::yes));
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(readFile(env_), "K=v\n");
}

} // namespace
