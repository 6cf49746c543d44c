/*
 * Checks util::base64Encode against the standard vectors for the prefixes of "foobar", which cover
 * all three padding lengths.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace {

TEST(Base64EncodeTest, MatchesTheStandardAlphabetWithPadding)
{
  struct Case
  {
    std::vector<std::uint8_t> bytes;
    const char* expected;
  };
  const auto text = [](std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  const Case cases[] = {
      {{}, ""},
      {text("f"), "Zg=="},
      {text("fo"), "Zm8="},
      {text("foo"), "Zm9v"},
      {text("foob"), "Zm9vYg=="},
      {text("fooba"), "Zm9vYmE="},
      {text("foobar"), "Zm9vYmFy"},
      {{0xfb, 0xff, 0xbf}, "+/+/"},
      {{0x00, 0x10, 0x83}, "ABCD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::base64Encode(c.bytes), c.expected);
  }
}

} // namespace
