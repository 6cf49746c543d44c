/*
 * Tests the file helpers createDirectories, readWholeFile and writeFileInPlace, each inside a
 * fresh temporary directory from TempDirTest. Every error case is checked in both error forms:
 * callAndPath, which names the failing call and path, and reasonOnly, which gives just the reason.
 * The link cases check that writeFileInPlace gives the name a file of its own and never writes
 * through a link.
 */
#include "util/file.hpp"

#include "case_name.hpp"
#include "fs_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using fs_fixture::modeOf;
using fs_fixture::writeFile;
using util::ErrorForm;

class CreateDirectoriesTest : public fs_fixture::TempDirTest
{
};

TEST_F(CreateDirectoriesTest, MakesEveryMissingLevelUnderTheUmask)
{
  ::umask(027);
  ASSERT_TRUE(util::createDirectories(path("a/b/c"), 0755, ErrorForm::callAndPath));
  for (const char* level : {"a", "a/b", "a/b/c"}) {
    EXPECT_EQ(modeOf(path(level)), 0750u) << level;
  }
}

TEST_F(CreateDirectoriesTest, PassesOverExistingDirectoriesLinksAndRepeatedSlashes)
{
  fs::create_directory(path("real"));
  fs::create_directory_symlink(path("real"), path("link"));
  // Repeated and trailing slashes and a symlinked directory on the way must all be accepted, and x
  // lands inside "real".
  ASSERT_TRUE(util::createDirectories(dir_ + "//link//x/", 0755, ErrorForm::callAndPath));
  EXPECT_TRUE(fs::is_directory(path("real/x")));
  // A second call on a directory that already exists succeeds.
  ASSERT_TRUE(util::createDirectories(path("real/x"), 0755, ErrorForm::callAndPath));
}

struct BlockerCase
{
  // Used by caseName for the test name; place puts the obstacle at the path, and reason is the
  // expected system error text.
  const char* name;
  void (*place)(const std::string& at);
  const char* reason;
};

class CreateDirectoriesBlockedTest : public fs_fixture::TempDirTest,
                                     public testing::WithParamInterface<BlockerCase>
{
};

TEST_P(CreateDirectoriesBlockedTest, NamesTheComponentInTheWay)
{
  const auto blocker = path("in-the-way");
  GetParam().place(blocker);
  // Both the blocker itself and a path below it must name the blocker as the failing mkdir target.
  for (const auto& target : {blocker, blocker + "/sub/deeper"}) {
    const auto named = util::createDirectories(target, 0755, ErrorForm::callAndPath);
    ASSERT_FALSE(named) << target;
    EXPECT_EQ(named.error().message, "mkdir " + blocker + ": " + GetParam().reason);
    const auto bare = util::createDirectories(target, 0755, ErrorForm::reasonOnly);
    ASSERT_FALSE(bare) << target;
    EXPECT_EQ(bare.error().message, GetParam().reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blockers, CreateDirectoriesBlockedTest,
    testing::Values(
        BlockerCase{"File", [](const std::string& at) { writeFile(at, "x"); }, "Not a directory"},
        BlockerCase{"LinkToFile",
                    [](const std::string& at) {
                      writeFile(at + ".target", "x");
                      fs::create_symlink(at + ".target", at);
                    },
                    "Not a directory"},
        BlockerCase{"LinkToNothing",
                    [](const std::string& at) { fs::create_symlink(at + ".nowhere", at); },
                    "File exists"}),
    case_name::caseName);

class ReadWholeFileTest : public fs_fixture::TempDirTest
{
};

TEST_F(ReadWholeFileTest, ReadsEveryByte)
{
  // The NUL and CR LF at the end show that bytes are returned as they are, past any 4096-sized
  // chunk.
  const std::string content = std::string(40000, 'x') + std::string("\0\r\n", 3);
  writeFile(path("f"), content);
  EXPECT_EQ(util::readWholeFile(path("f")), content);
  EXPECT_EQ(util::readWholeFile(path("f"), ErrorForm::callAndPath), content);
}

TEST_F(ReadWholeFileTest, ErrorsCarryTheCallAndPathOnlyWhenAsked)
{
  const struct
  {
    std::string path;
    std::string call;
    std::string reason;
  } cases[] = {
      {path("missing"), "open", "No such file or directory"},
      {dir_, "read", "Is a directory"},
      // A pipe without a writer would block the read for ever.
      {path("fifo"), "open", "not a regular file"},
      {"/dev/zero", "open", "not a regular file"},
  };
  // The fifo must exist before the loop, while its path was already listed above.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  for (const auto& c : cases) {
    const auto bare = util::readWholeFile(c.path);
    ASSERT_FALSE(bare) << c.path;
    EXPECT_EQ(bare.error().message, c.reason);
    const auto named = util::readWholeFile(c.path, ErrorForm::callAndPath);
    ASSERT_FALSE(named) << c.path;
    EXPECT_EQ(named.error().message, c.call + " " + c.path + ": " + c.reason);
  }
}

class WriteFileInPlaceTest : public fs_fixture::TempDirTest
{
};

TEST_F(WriteFileInPlaceTest, RewritesAnExistingFileKeepingItsModeAndCreatesAMissingOne)
{
  writeFile(path("f"), std::string(100, 'o'), 0600);
  // The 0644 passed here does not apply to an existing file, which keeps its 0600.
  ASSERT_TRUE(util::writeFileInPlace(path("f"), "new", 0644));
  EXPECT_EQ(fs_fixture::readFile(path("f")), "new");
  EXPECT_EQ(modeOf(path("f")), 0600u);
  ::umask(027);
  // A new file gets 0644 masked by 027, which is 0640.
  ASSERT_TRUE(util::writeFileInPlace(path("g"), "g", 0644));
  EXPECT_EQ(modeOf(path("g")), 0640u);
}

struct PlantedLinkCase
{
  const char* name;
  void (*plant)(const std::string& target, const std::string& at);
  // For symbolic links the new file gets 0644 under the fixture's umask 022, not the target's
  // 0640. The hard link shares precious's inode, so the existing mode 0640 is kept.
  mode_t mode; // of the new file
};

class WriteFileInPlaceLinkTest : public fs_fixture::TempDirTest,
                                 public testing::WithParamInterface<PlantedLinkCase>
{
};

// Whatever a link at the name leads to stays as it was; the name gets a file of its own.
TEST_P(WriteFileInPlaceLinkTest, ReplacesTheLinkAndLeavesItsTargetUntouched)
{
  writeFile(path("precious"), "precious", 0640);
  GetParam().plant(path("precious"), path("compose.yml"));
  ASSERT_TRUE(util::writeFileInPlace(path("compose.yml"), "bundle", 0644));
  EXPECT_FALSE(fs::is_symlink(path("compose.yml")));
  // A link count of 1 shows the name no longer shares an inode with precious.
  EXPECT_EQ(fs::hard_link_count(path("compose.yml")), 1u);
  EXPECT_EQ(fs_fixture::readFile(path("compose.yml")), "bundle");
  EXPECT_EQ(modeOf(path("compose.yml")), GetParam().mode);
  EXPECT_EQ(fs_fixture::readFile(path("precious")), "precious");
}

INSTANTIATE_TEST_SUITE_P(
    Links, WriteFileInPlaceLinkTest,
    testing::Values(PlantedLinkCase{"Symbolic",
                                    [](const std::string& target, const std::string& at) {
                                      fs::create_symlink(target, at);
                                    },
                                    0644},
                    PlantedLinkCase{"SymbolicToNothing",
                                    [](const std::string& target, const std::string& at) {
                                      fs::create_symlink(target + ".nowhere", at);
                                    },
                                    0644},
                    PlantedLinkCase{"Hard",
                                    [](const std::string& target, const std::string& at) {
                                      fs::create_hard_link(target, at);
                                    },
                                    0640}),
    case_name::caseName);

} // namespace
