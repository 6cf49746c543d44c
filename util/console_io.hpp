#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// The line read: everything up to and including the next line feed, or up to the end of
// input, with leading and trailing Unicode white space removed. End of input and read errors
// are not reported: the answer is what was read, possibly "". Lines may be of any length.
std::string readLine(std::istream& in);

// The scan-line read of a word: skips blanks other than the line end, takes the token up to the
// next white space, and consumes the rest of the line. `ok` is true only when the token stands
// alone on its line; `word` is the token even when `ok` is false, "" when there was none.
struct ScannedWord
{
  std::string word;
  bool ok = false;
};
ScannedWord scanWord(std::istream& in);

// The scan-line read of a number: a token alone on its line made of an optional sign and
// decimal digits. nullopt when the read fails or the token is no such number.
std::optional<long long> scanNumber(std::istream& in);

// The yes/no rule: yes only for the one-character answers "y" and "Y".
bool meansYes(std::string_view answer);

} // namespace util
