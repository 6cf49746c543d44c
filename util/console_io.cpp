#include "util/console_io.hpp"

#include "util/text.hpp"

#include <charconv>

namespace util {

namespace {

// Everything up to and including the next line feed, or up to the end of input; the line feed
// itself is not kept. A stream left at its end by an earlier read is asked again, because on a
// terminal more input may follow an end-of-file key press.
std::string readRawLine(std::istream& in)
{
  if (!in.bad()) {
    in.clear();
  }
  std::string line;
  std::getline(in, line);
  return line;
}

} // namespace

std::string readLine(std::istream& in)
{
  return std::string(trimSpace(readRawLine(in)));
}

ScannedWord scanWord(std::istream& in)
{
  // The whole line is taken first, so whatever follows the token never reaches the next read.
  const auto line = readRawLine(in);
  const auto fields = splitFields(line);
  if (fields.empty()) {
    return {};
  }
  return {std::string(fields.front()), fields.size() == 1};
}

std::optional<long long> scanNumber(std::istream& in)
{
  const auto scanned = scanWord(in);
  if (!scanned.ok) {
    return std::nullopt;
  }
  std::string_view token = scanned.word;
  bool negative = false;
  if (token.front() == '+' || token.front() == '-') {
    negative = token.front() == '-';
    token.remove_prefix(1);
  }
  if (token.empty() || token.front() < '0' || token.front() > '9') {
    return std::nullopt;
  }
  // Parsed with the sign in place so that the most negative value stays in range.
  std::string digits(negative ? "-" : "");
  digits += token;
  long long value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

bool meansYes(std::string_view answer)
{
  return answer == "y" || answer == "Y";
}

} // namespace util
