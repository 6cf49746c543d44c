/*
 * Tests config::bundleFiles, the table of compose files embedded at build time, and
 * config::createDirectoryStructure and config::writeBundle, which write such a table into a
 * directory. The embedded table is compared byte for byte with the source tree's bundle directory,
 * so an out-of-date build fails. Directory tests check content and modes under different umasks.
 * They check that existing files keep their modes and unrelated files stay untouched, and that
 * blocked or unsafe paths fail before later files are written.
 */
#include "config/bundle.hpp"

#include "fs_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using fs_fixture::modeOf;
using fs_fixture::namesIn;
using fs_fixture::readFile;
using fs_fixture::writeFile;

// The names are in byte order: "-local" sorts before ".yml" because '-' (0x2D) precedes '.'
// (0x2E).
const std::vector<std::string> kComposeFiles = {"docker-compose-local.yml", "docker-compose.yml"};

// bundle/ of the source tree, found from this file's own path.
std::string sourceBundleDir()
{
  // __FILE__ lies in tests/unit, so two levels up reach the tree's root. lexically_normal folds
  // the ".." parts.
  return (fs::path(__FILE__).parent_path() / ".." / ".." / "bundle").lexically_normal().string();
}

TEST(BundleFilesTest, EmbedsTheSourceBundleSortedByPath)
{
  std::vector<std::string> paths;
  for (const auto& file : config::bundleFiles()) {
    paths.push_back(std::string(file.path));
    // A stale table would install yesterday's compose files: the build must re-embed.
    EXPECT_EQ(file.data, readFile(sourceBundleDir() + "/" + std::string(file.path)))
        << file.path << " differs from the source tree; rebuild";
  }
  EXPECT_EQ(paths, kComposeFiles);
}

class CreateDirectoryStructureTest : public fs_fixture::TempDirTest
{
};

TEST_F(CreateDirectoryStructureTest, FreshDirectoryGetsBothFilesUnderTheUmask)
{
  // New files get 0644 reduced by the umask: 022 leaves 0644 and 077 leaves 0600.
  for (const mode_t mask : {mode_t(022), mode_t(077)}) {
    for (const auto& name : kComposeFiles) {
      // Removing the previous pass's files makes this pass create them fresh, because replacing an
      // existing file keeps its old mode.
      fs::remove(path(name));
    }
    ::umask(mask);
    ASSERT_TRUE(config::createDirectoryStructure(dir_));
    EXPECT_EQ(namesIn(dir_), kComposeFiles);
    for (const auto& file : config::bundleFiles()) {
      EXPECT_EQ(readFile(path(std::string(file.path))), file.data);
      EXPECT_EQ(modeOf(path(std::string(file.path))), 0644u & ~mask) << "umask " << mask;
    }
  }
}

TEST_F(CreateDirectoryStructureTest, SecondRunReplacesContentKeepsModesAndOtherFiles)
{
  // Longer than the bundle's text, so a missing truncation would leave a tail behind.
  const std::string edited(100000, '#');
  // Existing modes 0600 and 0640 must survive the rewrite, as checked after it.
  writeFile(path("docker-compose.yml"), edited, 0600);
  writeFile(path("docker-compose-local.yml"), edited, 0640);
  writeFile(path(".env"), "POSTGRES_PASSWORD=keep\n", 0600);
  fs::create_directories(path("certs"));
  writeFile(path("certs/server.key"), "key", 0600);

  ASSERT_TRUE(config::createDirectoryStructure(dir_));

  for (const auto& file : config::bundleFiles()) {
    EXPECT_EQ(readFile(path(std::string(file.path))), file.data);
  }
  EXPECT_EQ(modeOf(path("docker-compose.yml")), 0600u);
  EXPECT_EQ(modeOf(path("docker-compose-local.yml")), 0640u);
  EXPECT_EQ(readFile(path(".env")), "POSTGRES_PASSWORD=keep\n");
  EXPECT_EQ(readFile(path("certs/server.key")), "key");
}

TEST_F(CreateDirectoryStructureTest, DirectoryInTheWayStopsBeforeTheNextFile)
{
  // The local file comes first in the table, so a directory at its name fails with "Is a
  // directory" and the second file is never attempted.
  fs::create_directory(path("docker-compose-local.yml"));
  const auto r = config::createDirectoryStructure(dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "failed to write file " + path("docker-compose-local.yml") + ": Is a directory");
  EXPECT_FALSE(fs::exists(path("docker-compose.yml")));
}

TEST_F(CreateDirectoryStructureTest, ReadOnlyDirectoryFailsOnTheFirstFile)
{
  // An empty result means the fixture could not make dir_ read-only, and the test skips.
  const auto message = fs_fixture::inReadOnlyChild(dir_, [&] {
    const auto r = config::createDirectoryStructure(dir_);
    return r ? std::string("succeeded") : r.error().message;
  });
  if (!message) {
    GTEST_SKIP() << "cannot make a read-only directory here";
  }
  EXPECT_TRUE(
      message->starts_with("failed to write file " + path("docker-compose-local.yml") + ": "))
      << *message;
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(CreateDirectoryStructureTest, NestedPathsGetTheirDirectoriesFirst)
{
  const config::BundleFile files[] = {{"a/b/c.yml", "c"}, {"a/d.yml", "d"}};
  // Missing parent directories are created before their files. The test expects mode 0755 for
  // them.
  ASSERT_TRUE(config::writeBundle(dir_, files));
  EXPECT_EQ(readFile(path("a/b/c.yml")), "c");
  EXPECT_EQ(readFile(path("a/d.yml")), "d");
  EXPECT_EQ(modeOf(path("a")), 0755u);
  EXPECT_EQ(modeOf(path("a/b")), 0755u);
}

TEST_F(CreateDirectoryStructureTest, FileWhereADirectoryBelongsFailsUnwrapped)
{
  writeFile(path("a"), "");
  const config::BundleFile files[] = {{"a/c.yml", "c"}};
  const auto r = config::writeBundle(dir_, files);
  ASSERT_FALSE(r);
  // The error for a blocked parent directory is the bare system text, without the "failed to write
  // file" prefix that file errors carry.
  EXPECT_EQ(r.error().message, "Not a directory");
}

class UnsafeBundlePathTest : public fs_fixture::TempDirTest,
                             public testing::WithParamInterface<const char*>
{
};

TEST_P(UnsafeBundlePathTest, IsRefusedBeforeAnythingIsWritten)
{
  const std::string bad = GetParam();
  const config::BundleFile files[] = {{bad, "x"}, {"z.yml", "z"}};
  // dir_/inner does not exist. Every path is checked before anything is created, so dir_ stays
  // empty, and the valid "z.yml" after the bad entry is not written.
  const auto r = config::writeBundle(dir_ + "/inner", files);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "failed to read embedded file " + bad + ": not a path inside the bundle");
  EXPECT_TRUE(fs::is_empty(dir_));
}

// These cover the empty path, an absolute path, and names whose ".." parts climb out of the
// target.
INSTANTIATE_TEST_SUITE_P(Paths, UnsafeBundlePathTest,
                         testing::Values("", "/etc/evil.yml", "../evil.yml", "a/../../evil.yml",
                                         ".."));

} // namespace
