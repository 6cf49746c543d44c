#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace util {

// True for the code points of Unicode's White_Space property (tab to carriage return, blank,
// NEL, no-break space and the other space separators, line and paragraph separators).
bool isUnicodeSpace(char32_t c);

// `s` without leading and trailing Unicode white space. A byte that is not valid UTF-8 is a
// character of its own and never white space. Inner text is untouched.
std::string_view trimSpace(std::string_view s);

// `s` with every character mapped by Unicode's simple lower-case mapping (the Kelvin sign
// becomes "k"). Bytes that are not valid UTF-8 are kept as they are.
std::string toLower(std::string_view s);

// Splits `s` at runs of Unicode white space; no empty fields.
std::vector<std::string_view> splitFields(std::string_view s);

// `s` made safe to print on a terminal: every control character (C0, DEL and C1) becomes a
// visible escape ("\t", "\n", "\r", "\x1b", "\u009b") and every byte that is not valid
// UTF-8 becomes U+FFFD, so outside text cannot move the cursor, clear or retitle the terminal.
// Printable text, including a backslash, is kept as it is.
std::string printableText(std::string_view s);

// Decodes the UTF-8 character at the start of `s` (which must not be empty): its code point
// and length, or `valid` false and length 1 for a byte that does not start a valid sequence.
struct Utf8Char
{
  char32_t code; // U+FFFFFFFF for an invalid byte
  std::size_t length;
  bool valid;
};
Utf8Char decodeUtf8(std::string_view s);

} // namespace util
