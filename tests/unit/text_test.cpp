/*
 * Tests the UTF-8 text helpers. isUnicodeSpace follows the Unicode White_Space property.
 * decodeUtf8 reads the first character and reports its code, its byte length and whether it is
 * valid. trimSpace and splitFields use that property for blanks and treat invalid bytes as
 * ordinary text. toLower maps character by character, and printableText escapes control characters
 * for display.
 */
#include "util/text.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;

TEST(IsUnicodeSpace, TakesTheWhiteSpacePropertyNotJustAscii)
{
  // These are the White_Space characters, including NEL, the no-break spaces, the en-quad to
  // hair-space range, the line and paragraph separators and the ideographic space.
  for (const char32_t c :
       {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
        U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(util::isUnicodeSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Format characters and controls that look blank are not white space.
  for (const char32_t c : {U'\0', U'\x08', U'\x1C', U'\x1F', U'a', U'\u00AD', U'\u180E', U'\u200B',
                           U'\u2060', U'\uFEFF', U'\uFFFD'}) {
    // The file-to-unit separators, the Mongolian vowel separator, zero-width space, word joiner
    // and BOM are not White_Space, even where other libraries treat some of them as blanks.
    EXPECT_FALSE(util::isUnicodeSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
}

struct DecodeCase
{
  const char* name;
  std::string_view text;
  char32_t code;
  std::size_t length;
  bool valid;
};

class DecodeUtf8Test : public testing::TestWithParam<DecodeCase>
{
};

TEST_P(DecodeUtf8Test, ReadsTheFirstCharacter)
{
  const auto& c = GetParam();
  const auto ch = util::decodeUtf8(c.text);
  EXPECT_EQ(ch.valid, c.valid);
  EXPECT_EQ(ch.length, c.length);
  EXPECT_EQ(ch.code, c.code);
}

// An invalid start yields the all-ones code and length 1, so a caller can skip one byte and go on.
// That covers truncated, overlong and surrogate encodings and stray Latin-1 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf8Test,
    testing::Values(DecodeCase{"ascii", "ab", U'a', 1, true},
                    DecodeCase{"nul", "\0x"sv, U'\0', 1, true},
                    DecodeCase{"two_bytes", "\xC2\xA0x", U'\u00A0', 2, true},
                    DecodeCase{"three_bytes", "\xE3\x80\x80", U'\u3000', 3, true},
                    DecodeCase{"four_bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
                    DecodeCase{"lone_continuation", "\x80x", char32_t(0xFFFFFFFF), 1, false},
                    DecodeCase{"cut_short", "\xE3\x80", char32_t(0xFFFFFFFF), 1, false},
                    DecodeCase{"overlong", "\xC0\xAF", char32_t(0xFFFFFFFF), 1, false},
                    DecodeCase{"surrogate", "\xED\xA0\x80", char32_t(0xFFFFFFFF), 1, false},
                    DecodeCase{"latin1_byte", "\xE9t\xE9", char32_t(0xFFFFFFFF), 1, false}),
    case_name::caseName);

struct TrimCase
{
  const char* name;
  std::string_view text;
  std::string_view trimmed;
};

class TrimSpaceTest : public testing::TestWithParam<TrimCase>
{
};

TEST_P(TrimSpaceTest, DropsOnlyOuterWhiteSpace)
{
  EXPECT_EQ(util::trimSpace(GetParam().text), GetParam().trimmed);
}

// Trimming stops at the first byte that is not a valid blank character, so invalid bytes, NUL and
// zero-width space are kept as text.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimSpaceTest,
    testing::Values(TrimCase{"empty", "", ""}, TrimCase{"only_blanks", " \t\r\n", ""},
                    TrimCase{"ascii", " \tmy office \r\n", "my office"},
                    TrimCase{"no_break_and_ideographic", "\xC2\xA0x\xE3\x80\x80", "x"},
                    TrimCase{"inner_kept", "a \xC2\xA0 b", "a \xC2\xA0 b"},
                    TrimCase{"invalid_byte_is_text", "\xA0 x \xC2", "\xA0 x \xC2"},
                    TrimCase{"nul_is_text", "\0 "sv, "\0"sv},
                    TrimCase{"zero_width_space_is_text", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"}),
    case_name::caseName);

TEST(ToLower, MapsEveryCharacterAndKeepsInvalidBytes)
{
  EXPECT_EQ(util::toLower("MyOffice-42"), "myoffice-42");
  // The mapping is full Unicode, so the Kelvin sign becomes a one-byte ASCII k. Capital sigma
  // always gives σ because no context is used.
  EXPECT_EQ(util::toLower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9"); // ÉTÉ
  EXPECT_EQ(util::toLower("\xE2\x84\xAA"), "k");                      // Kelvin sign
  EXPECT_EQ(util::toLower("\xCE\xA3"), "\xCF\x83");                   // Σ to σ, no final form
  // Invalid bytes, including a lead byte at the end, are copied through unchanged.
  EXPECT_EQ(util::toLower("A\xFF"
                          "B\xC3"),
            "a\xFF"
            "b\xC3");
  EXPECT_EQ(util::toLower(""), "");
}

TEST(SplitFields, SplitsAtRunsOfWhiteSpaceWithoutEmptyFields)
{
  using Fields = std::vector<std::string_view>;
  EXPECT_EQ(util::splitFields(""), Fields{});
  EXPECT_EQ(util::splitFields(" \t "), Fields{});
  // The fields point into the input and are never empty. Multi-byte blanks split fields, but a
  // lone 0xA0 byte is not a blank and stays in its field.
  EXPECT_EQ(util::splitFields("image: x"), (Fields{"image:", "x"}));
  EXPECT_EQ(util::splitFields("  a \t\r\n b  "), (Fields{"a", "b"}));
  EXPECT_EQ(util::splitFields("a\xC2\xA0"
                              "b\xE3\x80\x80"
                              "c"),
            (Fields{"a", "b", "c"}));
  EXPECT_EQ(util::splitFields("a\xA0 b"), (Fields{"a\xA0", "b"}));
}

struct PrintableCase
{
  const char* name;
  std::string in;
  std::string out;
};

class PrintableText : public testing::TestWithParam<PrintableCase>
{
};

TEST_P(PrintableText, ControlCharactersBecomeVisible)
{
  EXPECT_EQ(util::printableText(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrintableText,
    testing::Values(PrintableCase{"plain_kept", "Name already taken, choose another",
                                  "Name already taken, choose another"},
                    PrintableCase{"utf8_and_backslash_kept", "caf\xC3\xA9 \\x1b \xE2\x9C\x93",
                                  "caf\xC3\xA9 \\x1b \xE2\x9C\x93"},
                    PrintableCase{"line_ends_and_tab", "a\tb\r\nc", "a\\tb\\r\\nc"},
                    PrintableCase{"escape_sequences", "\x1b]0;title\x07\x1b[2J",
                                  "\\x1b]0;title\\x07\\x1b[2J"},
                    PrintableCase{"nul_and_del", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
                    PrintableCase{"c1_control",
                                  "\xC2\x9B"
                                  "31m",
                                  "\\u009b31m"},
                    PrintableCase{"invalid_utf8", "\xff\xC3(", "\xEF\xBF\xBD\xEF\xBF\xBD("},
                    PrintableCase{"empty", "", ""}),
    case_name::caseName);

} // namespace
