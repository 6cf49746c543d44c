/*
 * Tests switching an install to test mode. The image rule appends "-test" to the product image's
 * tag on an image: line. The label rule replaces the filter in a double-quoted wud.tag.include
 * list item with ".*-test$$". Both rules work line by line and leave other lines and line ends
 * byte for byte. enableTestMode applies the image rule and then the label rule to
 * docker-compose.yml and then docker-compose-local.yml in a directory. It skips a missing file,
 * keeps each file's mode and stops at the first failure without undoing earlier files.
 */
#include "config/test_mode.hpp"

#include "case_name.hpp"
#include "config/bundle.hpp"
#include "config/bundle_files.hpp"
#include "fs_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using fs_fixture::modeOf;
using fs_fixture::readFile;
using fs_fixture::writeFile;

// name is used by caseName to name each instance. in is one input line and out is the line the
// rule must produce.
struct LineCase
{
  const char* name;
  std::string in;
  std::string out;
};

class ImageRuleTest : public testing::TestWithParam<LineCase>
{
};

TEST_P(ImageRuleTest, RewritesOneLine)
{
  EXPECT_EQ(config::rewriteKelvaneImageTagToTest(GetParam().in), GetParam().out);
}

// The key needs a blank after its colon, and the repository must be exactly the product image, so
// kelvane-postgres is kept. A trailing comment and a final CR are dropped. A tag already ending in
// "-test" is kept, but a tag that is just "test" still gets the suffix. A registry host:port is
// kept because the tag follows the last colon. Unicode blanks count as separators, and the
// rewritten line gets a single ASCII space.
INSTANTIATE_TEST_SUITE_P(
    Lines, ImageRuleTest,
    testing::Values(
        LineCase{"product_image", "    image: dravisk/kelvane:1.2-private",
                 "    image: dravisk/kelvane:1.2-private-test"},
        LineCase{"already_test", "    image: dravisk/kelvane:1.2-private-test",
                 "    image: dravisk/kelvane:1.2-private-test"},
        LineCase{"other_product_image", "    image: dravisk/kelvane-postgres:1.0-private",
                 "    image: dravisk/kelvane-postgres:1.0-private"},
        LineCase{"no_blank_after_key", "    image:dravisk/kelvane:1.2-private",
                 "    image:dravisk/kelvane:1.2-private"},
        LineCase{"comment_dropped", "    image: dravisk/kelvane:1.2-private  # pinned",
                 "    image: dravisk/kelvane:1.2-private-test"},
        LineCase{"short_tag", "  image: dravisk/kelvane:v1", "  image: dravisk/kelvane:v1-test"},
        LineCase{"tag_test_alone", "  image: dravisk/kelvane:test",
                 "  image: dravisk/kelvane:test-test"},
        LineCase{"registry_port_kept", "  image: registry.local:5000/dravisk/kelvane:1.2",
                 "  image: registry.local:5000/dravisk/kelvane:1.2-test"},
        LineCase{"crlf_line_loses_cr", "    image: dravisk/kelvane:1.2-private\r",
                 "    image: dravisk/kelvane:1.2-private-test"},
        LineCase{"unicode_blanks", "\timage:\u00a0dravisk/kelvane:1.2\u2003",
                 "\timage: dravisk/kelvane:1.2-test"},
        LineCase{"commented_out", "    # image: dravisk/kelvane:1.2-private",
                 "    # image: dravisk/kelvane:1.2-private"},
        LineCase{"mention_elsewhere", "    command: dravisk/kelvane:1.2",
                 "    command: dravisk/kelvane:1.2"}),
    case_name::caseName);

class LabelRuleTest : public testing::TestWithParam<LineCase>
{
};

TEST_P(LabelRuleTest, RewritesOneLine)
{
  EXPECT_EQ(config::rewriteWUDTagIncludeToTest(GetParam().in), GetParam().out);
}

// Only double-quoted list items change. Whatever the filter was, it becomes ".*-test$$" and any
// trailing comment is dropped, so a single-dollar filter comes out with the doubled "$$" that
// compose reads as one literal dollar. Unquoted, single-quoted and map forms are left alone.
INSTANTIATE_TEST_SUITE_P(
    Lines, LabelRuleTest,
    testing::Values(
        LineCase{"quoted_list_item", "      - \"wud.tag.include=.*-private$$\"",
                 "      - \"wud.tag.include=.*-test$$\""},
        LineCase{"already_test", "      - \"wud.tag.include=.*-test$$\"",
                 "      - \"wud.tag.include=.*-test$$\""},
        LineCase{"lone_dollar_filter", "      - \"wud.tag.include=.*-private$\"",
                 "      - \"wud.tag.include=.*-test$$\""},
        LineCase{"any_filter_and_tail_replaced", "  - \"wud.tag.include=^v\\d+$$\" # semver",
                 "  - \"wud.tag.include=.*-test$$\""},
        LineCase{"crlf_line_loses_cr", "      - \"wud.tag.include=.*-private$$\"\r",
                 "      - \"wud.tag.include=.*-test$$\""},
        LineCase{"unquoted_item", "      - wud.tag.include=.*-private$",
                 "      - wud.tag.include=.*-private$"},
        LineCase{"single_quoted_item", "      - 'wud.tag.include=.*-private$'",
                 "      - 'wud.tag.include=.*-private$'"},
        LineCase{"map_form", "      wud.tag.include: \".*-private$\"",
                 "      wud.tag.include: \".*-private$\""},
        LineCase{"other_labels", "      - \"wud.watch=true\"", "      - \"wud.watch=true\""}),
    case_name::caseName);

// A CRLF on an untouched line stays, a text with no final newline gains none, and blank lines and
// empty input come through unchanged.
TEST(RewriteTextTest, KeepsLineEndsAndUntouchedLinesByteForByte)
{
  struct Case
  {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"\n", "\n"},
      {"a:\r\n  image: dravisk/kelvane:1\n", "a:\r\n  image: dravisk/kelvane:1-test\n"},
      {"  image: dravisk/kelvane:1", "  image: dravisk/kelvane:1-test"},
      {"x\n\n  - \"wud.tag.include=a\"\n\n", "x\n\n  - \"wud.tag.include=.*-test$$\"\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config::rewriteWUDTagIncludeToTest(config::rewriteKelvaneImageTagToTest(c.in)),
              c.out);
  }
}

// For every bundled file, the two rules commute and applying them again changes nothing. The only
// differences from the original are the one product image line and every quoted "-private$$"
// filter.
TEST(RewriteTextTest, BundleGetsTheTestImageAndFiltersOnly)
{
  for (const auto& file : config::bundleFiles()) {
    SCOPED_TRACE(file.path);
    const std::string original(file.data);
    const auto once =
        config::rewriteWUDTagIncludeToTest(config::rewriteKelvaneImageTagToTest(original));
    const auto otherOrder =
        config::rewriteKelvaneImageTagToTest(config::rewriteWUDTagIncludeToTest(original));
    EXPECT_EQ(once, otherOrder);
    EXPECT_EQ(config::rewriteWUDTagIncludeToTest(config::rewriteKelvaneImageTagToTest(once)), once);

    std::string expected = original;
    const std::string image = "image: dravisk/kelvane:1.2-private\n";
    // find and rfind meeting means the image line does not occur twice, so replacing one
    // occurrence matches what the rule does.
    ASSERT_EQ(expected.find(image), expected.rfind(image));
    expected.replace(expected.find(image), image.size(),
                     "image: dravisk/kelvane:1.2-private-test\n");
    const std::string from = "\"wud.tag.include=.*-private$$\"";
    const std::string to = "\"wud.tag.include=.*-test$$\"";
    // The search resumes at the replaced spot. The replacement text does not contain the searched
    // text, so it is never matched again.
    for (auto pos = expected.find(from); pos != std::string::npos; pos = expected.find(from, pos)) {
      expected.replace(pos, from.size(), to);
    }
    EXPECT_EQ(once, expected);
  }
}

class EnableTestModeTest : public fs_fixture::TempDirTest
{
protected:
  // This is the expected effect of enableTestMode on a file's text: the image rule, then the label
  // rule.
  static std::string rewritten(const std::string& text)
  {
    return config::rewriteWUDTagIncludeToTest(config::rewriteKelvaneImageTagToTest(text));
  }

  std::string compose() const
  {
    return path("docker-compose.yml");
  }

  std::string local() const
  {
    return path("docker-compose-local.yml");
  }

  // It holds one product image and one "-private" filter, so rewriting it always changes it.
  const std::string sample_ = "services:\n  kelvane:\n    image: dravisk/kelvane:1.2-private\n"
                              "    labels:\n      - \"wud.tag.include=.*-private$$\"\n";
};

TEST_F(EnableTestModeTest, RewritesBothFilesKeepingTheirModes)
{
  // The structure writes both compose files. The local one is set to 0600 so the test can show
  // each file keeps its own mode rather than a common one.
  ASSERT_TRUE(config::createDirectoryStructure(dir_));
  ::chmod(local().c_str(), 0600);
  const auto before = readFile(compose());
  const auto beforeLocal = readFile(local());

  ASSERT_TRUE(config::enableTestMode(dir_));

  EXPECT_EQ(readFile(compose()), rewritten(before));
  EXPECT_EQ(readFile(local()), rewritten(beforeLocal));
  // This shows the bundled compose file really contains something the rules change.
  EXPECT_NE(readFile(compose()), before);
  EXPECT_EQ(modeOf(compose()), 0644u);
  EXPECT_EQ(modeOf(local()), 0600u);
}

TEST_F(EnableTestModeTest, MissingTargetsAreSkipped)
{
  // An empty directory succeeds and gains no files, and later a lone local file is rewritten
  // without the main file being created.
  ASSERT_TRUE(config::enableTestMode(dir_));
  EXPECT_TRUE(fs::is_empty(dir_));

  writeFile(local(), sample_);
  ASSERT_TRUE(config::enableTestMode(dir_));
  EXPECT_EQ(readFile(local()), rewritten(sample_));
  EXPECT_FALSE(fs::exists(compose()));
}

TEST_F(EnableTestModeTest, DirectoryAsTargetFailsAndStopsThere)
{
  fs::create_directory(compose());
  writeFile(local(), sample_);
  const auto r = config::enableTestMode(dir_);
  ASSERT_FALSE(r);
  // The failure names the file and gives the system error text. The local file, which comes
  // second, is left untouched.
  EXPECT_EQ(r.error().message, "compose rewrite failed for " + compose() + ": Is a directory");
  EXPECT_EQ(readFile(local()), sample_);
}

TEST_F(EnableTestModeTest, ReadOnlyFileFailsUnchangedAfterTheFirstWasRewritten)
{
  writeFile(compose(), sample_);
  writeFile(local(), sample_, 0444);
  // The call runs in a child process where the file is read-only. When that cannot be set up, no
  // message comes back and the test is skipped.
  const auto message = fs_fixture::inReadOnlyChild(local(), [&] {
    const auto r = config::enableTestMode(dir_);
    return r ? std::string("succeeded") : r.error().message;
  });
  if (!message) {
    GTEST_SKIP() << "cannot make a read-only file here";
  }
  EXPECT_TRUE(message->starts_with("compose rewrite failed for " + local() + ": ")) << *message;
  EXPECT_EQ(readFile(local()), sample_);
  // The first file keeps its rewrite even though the second one failed.
  EXPECT_EQ(readFile(compose()), rewritten(sample_));
}

} // namespace
