/*
 * Tests the .env reader in two layers. parseDotenv turns text into ordered key/value pairs or an
 * error naming the line. loadDotenv reads a file, passes each key through a predicate and sets
 * only the variables the fake environment does not hold yet. Each parameterised case carries a
 * name that case_name::caseName turns into the test's name. LoadDotenvTest writes .env into a
 * fresh temporary directory for each test.
 */
#include "config/dotenv.hpp"

#include "case_name.hpp"
#include "config/env_keys.hpp"
#include "fakes.hpp"
#include "fs_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ParseCase
{
  const char* name;
  std::string content;
  // Pairs keep file order and duplicates, as duplicates_in_order shows.
  config::EnvPairs pairs;
};

class ParseDotenvTest : public testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseDotenvTest, ReadsTheSettings)
{
  const auto parsed = config::parseDotenv(GetParam().content);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(*parsed, GetParam().pairs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDotenvTest,
    testing::Values(
        ParseCase{"installer_lines",
                  "DNS_PROVIDER_URL=https://p/api\nJWT_BASE64_SECRET=a+b/c==\n",
                  {{"DNS_PROVIDER_URL", "https://p/api"}, {"JWT_BASE64_SECRET", "a+b/c=="}}},
        ParseCase{"empty_value", "POSTGRES_PASSWORD=\n", {{"POSTGRES_PASSWORD", ""}}},
        ParseCase{"no_final_newline", "A=1", {{"A", "1"}}},
        ParseCase{"crlf", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        ParseCase{"blank_and_comment_lines", "\n  \n# note\n  # indented\nA=1\n", {{"A", "1"}}},
        ParseCase{"export_prefix", "export A=1\nexport\tB=2\n", {{"A", "1"}, {"B", "2"}}},
        ParseCase{"key_named_export", "export=1\n", {{"export", "1"}}},
        ParseCase{"blanks_trimmed", "  SERVER_IP = 10.0.0.5 \t\n", {{"SERVER_IP", "10.0.0.5"}}},
        ParseCase{"inline_comment", "A=1 # one\nB=x\t#two\n", {{"A", "1"}, {"B", "x"}}},
        ParseCase{"hash_inside_value", "A=a#b\nB=#c\n", {{"A", "a#b"}, {"B", "#c"}}},
        ParseCase{"value_starting_with_hash", "A= #c\n", {{"A", "#c"}}},
        ParseCase{"inner_blank_kept", "A=two words\n", {{"A", "two words"}}},
        ParseCase{"single_quoted_literal", "A=' x \\n $B # y'\n", {{"A", " x \\n $B # y"}}},
        ParseCase{
            "double_quoted_escapes", "A=\"l1\\nq\\\"b\\\\ \\x\" # c\n", {{"A", "l1\nq\"b\\ \\x"}}},
        ParseCase{"quoted_empty", "A=''\nB=\"\"\n", {{"A", ""}, {"B", ""}}},
        ParseCase{"quoted_crlf", "A='1'\r\n", {{"A", "1"}}},
        ParseCase{"duplicates_in_order", "A=1\nA=2\n", {{"A", "1"}, {"A", "2"}}},
        ParseCase{"empty_file", "", {}}),
    case_name::caseName);

struct ErrorCase
{
  const char* name;
  std::string content;
  // The full expected message, including the "line N:" prefix.
  std::string message;
};

class ParseDotenvErrorTest : public testing::TestWithParam<ErrorCase>
{
};

TEST_P(ParseDotenvErrorTest, NamesTheLine)
{
  const auto parsed = config::parseDotenv(GetParam().content);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDotenvErrorTest,
    testing::Values(
        ErrorCase{"no_equals", "A=1\n\nJUSTAWORD\n", "line 3: expected KEY=VALUE"},
        ErrorCase{"empty_key", "=1\n", "line 1: invalid variable name"},
        ErrorCase{"blank_in_key", "MY KEY=1\n", "line 1: invalid variable name"},
        ErrorCase{"unterminated_single", "A='x\n", "line 1: unterminated single-quoted value"},
        ErrorCase{"unterminated_double", "A=\"x\\\"\n", "line 1: unterminated double-quoted value"},
        ErrorCase{"text_after_quote", "A='x' y\n",
                  "line 1: unexpected text after the quoted value"}),
    case_name::caseName);

// Accepts every key, so these tests exercise loading without the key filter.
bool anyKey(std::string_view)
{
  return true;
}

class LoadDotenvTest : public fs_fixture::TempDirTest
{
protected:
  void SetUp() override
  {
    TempDirTest::SetUp();
    // The file lives at the root of the fixture's temporary directory and is only created by
    // write.
    path_ = path(".env");
  }

  void write(const std::string& content)
  {
    fs_fixture::writeFile(path_, content);
  }

  std::string path_;
  fakes::FakeEnvironment env_;
};

TEST_F(LoadDotenvTest, SetsOnlyVariablesNotSetYet)
{
  write("A=from-file\nEMPTY=from-file\nNEW=x=y\nDUP=1\nDUP=2\n");
  *env_.vars = {{"A", "from-env"}, {"EMPTY", ""}};
  // A file value never replaces a variable that is already set, even an empty one. For a key the
  // environment lacks, the last duplicate wins, so being set is judged against the environment
  // before loading. A value keeps everything after the first '=', giving "x=y".
  ASSERT_TRUE(config::loadDotenv(path_, env_.seam(), anyKey));
  const std::map<std::string, std::string> expected{
      {"A", "from-env"}, {"EMPTY", ""}, {"NEW", "x=y"}, {"DUP", "2"}};
  EXPECT_EQ(*env_.vars, expected);
}

// A .env from an untrusted place must not reach the docker children with variables that change
// what a program loads, which engine it talks to, which compose file it reads or whom it trusts.
TEST_F(LoadDotenvTest, OnlyTheInstallerKeysAreLoaded)
{
  write("LD_PRELOAD=/tmp/evil.so\nDOCKER_HOST=tcp://203.0.113.9:2375\nCOMPOSE_FILE=/tmp/x.yml\n"
        "https_proxy=http://203.0.113.9:3128\nSSL_CERT_FILE=/tmp/ca.pem\nexport PATH=/tmp\n"
        "SERVER_IP=10.0.0.7\nDNS_PROVIDER_URL=https://p/api\nPOSTGRES_PASSWORD=pw\n");
  *env_.vars = {{"POSTGRES_PASSWORD", "preset"}};
  // isEnvKey drops every key not on the installer's list, whether written with export or not; a
  // preset listed key still keeps its environment value.
  ASSERT_TRUE(config::loadDotenv(path_, env_.seam(), config::isEnvKey));
  const std::map<std::string, std::string> expected{{"SERVER_IP", "10.0.0.7"},
                                                    {"DNS_PROVIDER_URL", "https://p/api"},
                                                    {"POSTGRES_PASSWORD", "preset"}};
  EXPECT_EQ(*env_.vars, expected);
}

TEST_F(LoadDotenvTest, ParseErrorSetsNothing)
{
  write("A=1\nB=2\nbroken line\n");
  const auto r = config::loadDotenv(path_, env_.seam(), anyKey);
  ASSERT_FALSE(r);
  // The error carries the file path before the line number. The two valid lines before the broken
  // one are not applied, so the whole file is parsed before anything is set.
  EXPECT_EQ(r.error().message, path_ + ": line 3: expected KEY=VALUE");
  EXPECT_TRUE(env_.vars->empty());
}

TEST_F(LoadDotenvTest, MissingOrUnreadableFileIsAnError)
{
  auto r = config::loadDotenv(path_, env_.seam(), anyKey);
  ASSERT_FALSE(r);
  // A missing file fails at open, with the system's error text.
  EXPECT_EQ(r.error().message, "open " + path_ + ": No such file or directory");

  fs::create_directory(path_);
  r = config::loadDotenv(path_, env_.seam(), anyKey);
  ASSERT_FALSE(r);
  // A directory opens but fails at read, and neither failure sets any variable.
  EXPECT_EQ(r.error().message, "read " + path_ + ": Is a directory");
  EXPECT_TRUE(env_.vars->empty());
}

} // namespace
