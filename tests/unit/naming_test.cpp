/*
 * Unit tests pin down the subdomain-naming helpers: how free text becomes a clean base, which
 * strings pass the generated-name and DNS-label tests, how random draws become a four-character
 * suffix, and how a candidate joins base and suffix. Table-driven parameterized suites cover the
 * pure functions. The suffix and candidate tests use a ScriptedRandom whose values deque supplies
 * each draw in order, so every expected suffix can be traced by hand. When the script runs out
 * before four draws, the tests expect the error "entropy pool exhausted".
 */
#include "provisioning/naming.hpp"

#include "fakes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <set>

namespace {

using fakes::ScriptedRandom;
using provisioning::generateCandidateSubdomain;
using provisioning::isDnsLabel;
using provisioning::isGeneratedSubdomainFormat;
using provisioning::randomSubdomainSuffix;
using provisioning::sanitizeSubdomainBase;

// One table row: the raw text and the exact base the sanitizer must return for it.
struct SanitizeCase
{
  const char* input;
  const char* expected;
};

// An empty fixture whose only job is to let TEST_P receive SanitizeCase rows through GetParam.
class SanitizeSubdomainBase : public testing::TestWithParam<SanitizeCase>
{
};

TEST_P(SanitizeSubdomainBase, GivesTheCleanBase)
{
  EXPECT_EQ(sanitizeSubdomainBase(GetParam().input), GetParam().expected);
}

// Every row is also run back through the sanitizer: an already clean base such as "my-office" must
// come out unchanged.
TEST_P(SanitizeSubdomainBase, IsIdempotent)
{
  const std::string once = sanitizeSubdomainBase(GetParam().input);
  EXPECT_EQ(sanitizeSubdomainBase(once), once);
}

// Per the rows, letters are lower-cased and runs of blanks and hyphens collapse to one hyphen
// ("sales--team" gives "sales-team", and "east-_-wing" gives "east-wing" once the underscore is
// gone). Other characters are dropped rather than turned into separators: '_', '.', '&', tab, and
// accented letters. End hyphens are trimmed, so input with nothing usable gives "". The Kelvin
// sign lower-cases to an ASCII k and survives.
INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeSubdomainBase,
    testing::Values(
        SanitizeCase{"My Office", "my-office"}, SanitizeCase{"  Berlin Lab 2  ", "berlin-lab-2"},
        SanitizeCase{"front desk - 2", "front-desk-2"}, SanitizeCase{"sales--team", "sales-team"},
        SanitizeCase{"east-_-wing", "east-wing"}, SanitizeCase{"build_server", "buildserver"},
        SanitizeCase{"team.alpha", "teamalpha"}, SanitizeCase{"R&D Team", "rd-team"},
        SanitizeCase{"Tab\tSeparated", "tabseparated"}, SanitizeCase{"Caf\u00e9 Nord", "caf-nord"},
        SanitizeCase{"\u212Aiosk", "kiosk"}, SanitizeCase{"Room 101", "room-101"},
        SanitizeCase{"-home-", "home"}, SanitizeCase{"!!!", ""}, SanitizeCase{"    ", ""},
        SanitizeCase{"-", ""}, SanitizeCase{"", ""},
        // No-break spaces are trimmed at the ends but dropped inside.
        SanitizeCase{"\u00a0north\u00a0wing\u00a0", "northwing"},
        // An invalid byte is one dropped character that keeps the hyphen run.
        SanitizeCase{"a -\xff- b", "a-b"}, SanitizeCase{"x\xc3y", "xy"},
        SanitizeCase{"a - \u00e4 - b", "a-b"}));

// A name and whether the predicate under test accepts it. Both IsGeneratedSubdomainFormat and
// IsDnsLabel use this row type.
struct FormatCase
{
  const char* name;
  bool passes;
};

class IsGeneratedSubdomainFormat : public testing::TestWithParam<FormatCase>
{
};

TEST_P(IsGeneratedSubdomainFormat, Decides)
{
  EXPECT_EQ(isGeneratedSubdomainFormat(GetParam().name), GetParam().passes);
}

// Accepted shape, after lower-casing and trimming: a non-empty prefix, a hyphen, then exactly two
// ASCII letters and two ASCII digits at the end. The prefix's content is not checked ("a_b-cd34"
// and "--ab12" pass), but it must exist ("-ab12" and "ab12" fail).
INSTANTIATE_TEST_SUITE_P(
    Table, IsGeneratedSubdomainFormat,
    testing::Values(FormatCase{"office-ab12", true}, FormatCase{"Office-AB12", true},
                    FormatCase{"  office-ab12  ", true}, FormatCase{"my-office-xy99", true},
                    FormatCase{"a_b-cd34", true}, FormatCase{"--ab12", true},
                    FormatCase{"office-ab1", false}, FormatCase{"office-ab123", false},
                    FormatCase{"office-1b12", false}, FormatCase{"office-ab1c", false},
                    FormatCase{"office-\u00e4b12", false}, FormatCase{"-ab12", false},
                    FormatCase{"ab12", false}, FormatCase{"office-ab12-", false},
                    FormatCase{"", false}, FormatCase{"   ", false},
                    // Unicode lower-casing: the Kelvin sign becomes k inside the suffix.
                    FormatCase{"office-\u212Ak12", true},
                    // Trimming happens after lower-casing, and covers the no-break space.
                    FormatCase{"\u00a0office-ab12\t\n", true},
                    // Four bytes but not four ASCII characters.
                    FormatCase{"office-a\xc3\xa4", false}, FormatCase{"office-ab1\xff", false},
                    // A blank before the suffix is part of the suffix.
                    FormatCase{"office- ab12", false}));

// The DNS-label predicate is stricter than the format test. Upper case is rejected
// ("Office-ab12"), as are underscores, dots, slashes and blanks, and a leading or trailing hyphen.
// Digits at the start and doubled hyphens inside are allowed ("9-x--y"), and the length limit is
// 63.
class IsDnsLabel : public testing::TestWithParam<FormatCase>
{
};

TEST_P(IsDnsLabel, Decides)
{
  EXPECT_EQ(isDnsLabel(GetParam().name), GetParam().passes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsDnsLabel,
    testing::Values(FormatCase{"office-ab12", true}, FormatCase{"a", true},
                    FormatCase{"9-x--y", true}, FormatCase{"", false}, FormatCase{"-ab12", false},
                    FormatCase{"ab12-", false}, FormatCase{"Office-ab12", false},
                    FormatCase{"a_b-ab12", false}, FormatCase{"evil.example/x?#-ab12", false},
                    FormatCase{"my office", false}, FormatCase{"caf\u00e9", false},
                    // 63 characters, then 64.
                    FormatCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                               "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                               true},
                    FormatCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                               "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                               false}));

// The first two draws index the letters a to z and the last two index the digits, so 0 gives 'a',
// 25 gives 'z' and 9 gives '9'.
TEST(RandomSubdomainSuffix, MapsDrawsToLettersThenDigits)
{
  ScriptedRandom random;
  *random.values = {0, 25, 9, 26 * 1000 + 3};
  // The fourth value is reduced modulo 10: 26003 % 10 == 3.
  EXPECT_EQ(randomSubdomainSuffix(random.source()), "az93");
}

TEST(RandomSubdomainSuffix, EveryCombinationIsReachedExactlyOnce)
{
  // Feeding each position every value once enumerates the 67,600 suffixes: the mapping from
  // draws to suffixes is a bijection, so uniform draws give uniform suffixes.
  ScriptedRandom random;
  // The script holds 26*26*10*10 = 67,600 quadruples in lexicographic order, and each call to
  // randomSubdomainSuffix consumes exactly one of them.
  for (std::uint32_t a = 0; a < 26; ++a) {
    for (std::uint32_t b = 0; b < 26; ++b) {
      for (std::uint32_t c = 0; c < 10; ++c) {
        for (std::uint32_t d = 0; d < 10; ++d) {
          random.values->insert(random.values->end(), {a, b, c, d});
        }
      }
    }
  }
  // seen collects distinct suffixes. perPosition counts, for each of the four positions, how often
  // each character appears there.
  std::set<std::string> seen;
  std::array<std::map<char, int>, 4> perPosition;
  // One source serves every call, so successive calls keep consuming the same script instead of
  // starting over.
  const auto source = random.source();
  for (int i = 0; i < 67600; ++i) {
    const auto suffix = randomSubdomainSuffix(source);
    ASSERT_TRUE(suffix.has_value());
    // Prefixing "x-" turns the bare suffix into a whole name, so the format predicate can confirm
    // two letters followed by two digits.
    ASSERT_TRUE(isGeneratedSubdomainFormat("x-" + *suffix)) << *suffix;
    seen.insert(*suffix);
    for (std::size_t p = 0; p < 4; ++p) {
      ++perPosition[p][(*suffix)[p]];
    }
  }
  EXPECT_EQ(seen.size(), 67600u);
  for (std::size_t p = 0; p < 4; ++p) {
    // Each letter at position 0 or 1 must appear 67,600 / 26 = 2,600 times, and each digit at
    // position 2 or 3 must appear 67,600 / 10 = 6,760 times.
    const int expected = p < 2 ? 2600 : 6760;
    EXPECT_EQ(perPosition[p].size(), p < 2 ? 26u : 10u);
    for (const auto& [ch, count] : perPosition[p]) {
      EXPECT_EQ(count, expected) << "position " << p << " character " << ch;
    }
  }
}

TEST(RandomSubdomainSuffix, DrawsThatWouldBiasTheResultAreRepeated)
{
  // 4294967295 lies in the incomplete last block of 26; taking it modulo 26 would favour the
  // low letters, so the draw must be made again.
  ScriptedRandom random;
  *random.values = {4294967295u, 1, 2, 3, 4};
  // After 4294967295 is discarded, the next four values 1, 2, 3, 4 give 'b', 'c', '3', '4'.
  EXPECT_EQ(randomSubdomainSuffix(random.source()), "bc34");
}

TEST(RandomSubdomainSuffix, PassesTheSourceErrorOnUnchanged)
{
  // Only two values are scripted but a suffix needs four draws. The third draw fails, and its
  // error reaches the caller with its message intact.
  ScriptedRandom random;
  *random.values = {1, 2};
  const auto suffix = randomSubdomainSuffix(random.source());
  ASSERT_FALSE(suffix.has_value());
  EXPECT_EQ(suffix.error().message, "entropy pool exhausted");
}

TEST(GenerateCandidateSubdomain, AppendsASuffixToTheSanitizedBase)
{
  ScriptedRandom random;
  *random.values = {10, 16, 0, 7, 19, 25, 5, 8};
  const auto source = random.source();
  // Draws 10, 16, 0, 7 give "kq07", which is joined to the sanitized "my-office" with a hyphen.
  // The second call consumes the next four values: 19 gives 't', 25 gives 'z', then 5 and 8.
  EXPECT_EQ(generateCandidateSubdomain(source, "My Office"), "my-office-kq07");
  // A base that already has a suffix keeps it and gets a second one.
  EXPECT_EQ(generateCandidateSubdomain(source, "office-ab12"), "office-ab12-tz58");
}

TEST(GenerateCandidateSubdomain, CandidatesPassTheFormatTest)
{
  const auto source = util::systemRandom();
  for (const char* base : {"My Office", "-x-", "\u212A", "a_b", "9", "Caf\u00e9"}) {
    const auto candidate = generateCandidateSubdomain(source, base);
    ASSERT_TRUE(candidate.has_value()) << base;
    EXPECT_TRUE(isGeneratedSubdomainFormat(*candidate)) << *candidate;
    EXPECT_TRUE(isDnsLabel(*candidate)) << *candidate;
    EXPECT_EQ(candidate->size(), sanitizeSubdomainBase(base).size() + 5);
  }
}

TEST(GenerateCandidateSubdomain, EmptyBaseFailsWithoutDrawing)
{
  for (const char* base : {"", "!!!", " \t ", "-", "\u00e4\u00f6"}) {
    ScriptedRandom random;
    const auto candidate = generateCandidateSubdomain(random.source(), base);
    ASSERT_FALSE(candidate.has_value()) << base;
    EXPECT_EQ(candidate.error().message, "cannot generate DNS name from empty base");
    EXPECT_EQ(*random.requests, 0);
  }
}

TEST(GenerateCandidateSubdomain, PassesTheSourceErrorOnUnchanged)
{
  // "office" is a usable base, so drawing starts; three scripted values leave the fourth draw to
  // fail.
  ScriptedRandom random;
  *random.values = {1, 2, 3};
  const auto candidate = generateCandidateSubdomain(random.source(), "office");
  ASSERT_FALSE(candidate.has_value());
  EXPECT_EQ(candidate.error().message, "entropy pool exhausted");
}

} // namespace
