/*
 * Tests the path helpers. Each row of a table of input and expected output drives cleanPath, and
 * each row is also checked for idempotence. joinPath is checked with direct examples. No case
 * needs any file to exist.
 */
#include "util/path.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// One table row: name becomes the test's name through case_name::caseName, path is the input and
// cleaned is the expected result.
struct CleanCase
{
  const char* name;
  std::string path;
  std::string cleaned;
};

class CleanPathTest : public testing::TestWithParam<CleanCase>
{
};

TEST_P(CleanPathTest, AppliesTheLexicalRules)
{
  EXPECT_EQ(util::cleanPath(GetParam().path), GetParam().cleaned) << GetParam().path;
}

// Cleaning an already cleaned path must return it unchanged, e.g. "a/../../b" cleans to "../b",
// which cleans to itself.
TEST_P(CleanPathTest, IsIdempotent)
{
  const auto once = util::cleanPath(GetParam().path);
  EXPECT_EQ(util::cleanPath(once), once);
}

// A ".." that cannot cancel a name is kept at the start of a relative path but dropped at the root
// of an absolute one; names that merely contain dots are kept as they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanPathTest,
    testing::Values(CleanCase{"empty", "", "."}, CleanCase{"dot", ".", "."},
                    CleanCase{"root", "/", "/"}, CleanCase{"double_root", "//", "/"},
                    CleanCase{"plain", "a/b", "a/b"},
                    CleanCase{"trailing_separator", "/srv/kelvane/", "/srv/kelvane"},
                    CleanCase{"repeated_separators", "//srv///kelvane//certs",
                              "/srv/kelvane/certs"},
                    CleanCase{"dot_parts", "./a/./b/.", "a/b"},
                    CleanCase{"dot_dot_removes_one", "/a/b/../c", "/a/c"},
                    CleanCase{"dot_dot_to_nothing", "a/..", "."},
                    CleanCase{"dot_dot_above_absolute_root", "/../../a", "/a"},
                    CleanCase{"dot_dot_above_relative_start", "../../a", "../../a"},
                    CleanCase{"dot_dot_after_climbing", "a/../../b", "../b"},
                    CleanCase{"dots_in_names", "/a/..b/c../...", "/a/..b/c../..."}),
    case_name::caseName);

TEST(JoinPath, JoinsWithOneSeparatorAndCleans)
{
  EXPECT_EQ(util::joinPath("/srv/kelvane", ".env"), "/srv/kelvane/.env");
  EXPECT_EQ(util::joinPath("/srv/kelvane/", "certs/server.crt"), "/srv/kelvane/certs/server.crt");
  EXPECT_EQ(util::joinPath("/srv/kelvane", "../x"), "/srv/x");
  EXPECT_EQ(util::joinPath("certs", "./sub//key"), "certs/sub/key");
  // A `name` that looks absolute is still joined below `base`.
  EXPECT_EQ(util::joinPath("/srv/kelvane", "/etc/passwd"), "/srv/kelvane/etc/passwd");
  // An empty base adds no leading separator, so the result stays relative, and two empty parts
  // clean to ".".
  EXPECT_EQ(util::joinPath("", "a//b/"), "a/b");
  EXPECT_EQ(util::joinPath("", ""), ".");
}

} // namespace
