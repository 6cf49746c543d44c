#include "util/text.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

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
