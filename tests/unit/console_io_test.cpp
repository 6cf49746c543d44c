/*
 * Table-driven tests of the util console readers. readLine returns a line trimmed of blanks,
 * certain multi-byte spaces and line endings. scanWord takes a token that must stand alone on its
 * line, and scanNumber accepts only an optional sign and decimal digits within long long. meansYes
 * accepts a single letter. Each reader consumes a whole line, so the next call starts on the next
 * line whether or not the previous one succeeded.
 */
#include "util/console_io.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <sstream>
#include <string>

namespace {

struct LineCase
{
  const char* name;
  std::string input;
  std::string answer;
};

class ReadLineTest : public testing::TestWithParam<LineCase>
{
};

TEST_P(ReadLineTest, TrimsTheFirstLine)
{
  std::istringstream in(GetParam().input);
  EXPECT_EQ(util::readLine(in), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLineTest,
    testing::Values(LineCase{"plain", "y\nrest\n", "y"}, LineCase{"crlf", "/opt/k\r\n", "/opt/k"},
                    LineCase{"blanks_and_tabs", " \t 2 \t\n", "2"},
                    LineCase{"inner_blank_kept", "  my server  \n", "my server"},
                    LineCase{"no_break_space",
                             "\xC2\xA0"
                             "2"
                             "\xC2\xA0\n",
                             "2"},
                    LineCase{"ideographic_space", "\xE3\x80\x80y\xE3\x80\x80\n", "y"},
                    LineCase{"no_line_end", "  /srv  ", "/srv"}, LineCase{"empty_input", "", ""},
                    LineCase{"empty_line", "\nnext\n", ""},
                    LineCase{"invalid_utf8_kept", "\xFF \n", "\xFF"}),
    case_name::caseName);

TEST(ReadLine, ReadsLinesOfAnyLength)
{
  // A 100000-character line comes back whole, and the next line is still read separately.
  const std::string longLine(100000, 'a');
  std::istringstream in(longLine + "\nnext\n");
  EXPECT_EQ(util::readLine(in), longLine);
  EXPECT_EQ(util::readLine(in), "next");
}

TEST(ReadLine, KeepsAnsweringAfterEndOfInput)
{
  std::istringstream in("last");
  // After end of input, further calls keep returning "" instead of failing.
  EXPECT_EQ(util::readLine(in), "last");
  EXPECT_EQ(util::readLine(in), "");
  EXPECT_EQ(util::readLine(in), "");
}

struct WordCase
{
  const char* name;
  std::string input;
  std::string word;
  bool ok;
};

class ScanWordTest : public testing::TestWithParam<WordCase>
{
};

TEST_P(ScanWordTest, TakesTheTokenAloneOnItsLine)
{
  std::istringstream in(GetParam().input);
  const auto scanned = util::scanWord(in);
  EXPECT_EQ(scanned.word, GetParam().word);
  EXPECT_EQ(scanned.ok, GetParam().ok);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanWordTest,
    testing::Values(WordCase{"alone", "y\n", "y", true}, WordCase{"crlf", "y\r\n", "y", true},
                    WordCase{"blanks_around", " \t y \t\n", "y", true},
                    WordCase{"no_break_space_separates", "y\xC2\xA0more\n", "y", false},
                    WordCase{"ideographic_space_trailing", "Y\xE3\x80\x80\n", "Y", true},
                    WordCase{"followed_by_text", "y please\n", "y", false},
                    WordCase{"end_of_input_after_token", "yes", "yes", true},
                    WordCase{"empty_line", "\nnext\n", "", false},
                    WordCase{"blank_line", "  \t\r\n", "", false},
                    WordCase{"end_of_input", "", "", false}),
    case_name::caseName);

TEST(ScanWord, ConsumesTheRestOfItsLine)
{
  // The rest of "y and more" is dropped. The blank line fails but is still consumed, so readLine
  // then sees "third".
  std::istringstream in("y and more\nsecond\n  \nthird");
  EXPECT_EQ(util::scanWord(in).word, "y");
  EXPECT_EQ(util::readLine(in), "second");
  EXPECT_FALSE(util::scanWord(in).ok);
  EXPECT_EQ(util::readLine(in), "third");
}

struct NumberCase
{
  const char* name;
  std::string input;
  std::optional<long long> number;
};

class ScanNumberTest : public testing::TestWithParam<NumberCase>
{
};

TEST_P(ScanNumberTest, AcceptsOnlyASignAndDecimalDigits)
{
  std::istringstream in(GetParam().input);
  EXPECT_EQ(util::scanNumber(in), GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanNumberTest,
    testing::Values(NumberCase{"plain", "2\n", 2}, NumberCase{"blanks_crlf", "  3 \r\n", 3},
                    NumberCase{"plus", "+5\n", 5}, NumberCase{"minus", "-3\n", -3},
                    NumberCase{"leading_zeros", "007\n", 7}, NumberCase{"no_line_end", "4", 4},
                    NumberCase{"max", "9223372036854775807\n", LLONG_MAX},
                    NumberCase{"min", "-9223372036854775808\n", LLONG_MIN},
                    NumberCase{"too_big", "9223372036854775808\n", std::nullopt},
                    NumberCase{"trailing_letter", "5x\n", std::nullopt},
                    NumberCase{"hex", "0x10\n", std::nullopt},
                    NumberCase{"sign_alone", "+\n", std::nullopt},
                    NumberCase{"double_sign", "+-1\n", std::nullopt},
                    NumberCase{"decimal_point", "1.0\n", std::nullopt},
                    NumberCase{"followed_by_text", "1 2\n", std::nullopt},
                    NumberCase{"empty_line", "\n", std::nullopt},
                    NumberCase{"end_of_input", "", std::nullopt}),
    case_name::caseName);

TEST(ScanNumber, FailedReadLeavesTheNextLineForTheNextRead)
{
  // The failed read consumed "abc def" as a whole line, so the next read sees "1".
  std::istringstream in("abc def\n1\n");
  EXPECT_EQ(util::scanNumber(in), std::nullopt);
  EXPECT_EQ(util::scanNumber(in), 1);
}

TEST(MeansYes, OnlyASingleYIsYes)
{
  for (const char* yes : {"y", "Y"}) {
    EXPECT_TRUE(util::meansYes(yes)) << yes;
  }
  // " y" is refused, so meansYes does no trimming of its own; readLine trims before it is used.
  for (const char* no : {"yes", "Yes", "n", "", "yy", " y", "\xEF\xBD\x99"}) {
    EXPECT_FALSE(util::meansYes(no)) << no;
  }
}

} // namespace
