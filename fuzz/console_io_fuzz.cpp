// Fuzzes the console reads over arbitrary input: no crash, every read makes progress (a read
// that consumes nothing would loop at a prompt), and a number read on a fresh stream is exactly
// the whole first line, an optional sign and decimal digits, as strtoll reads it.
#include "util/console_io.hpp"
#include "util/text.hpp"

#include "fuzz_check.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using fuzz::check;

void checkNumber(const std::string& input)
{
  std::istringstream in(input);
  const auto n = util::scanNumber(in);
  if (!n) {
    return;
  }
  const std::string line(util::trimSpace(input.substr(0, input.find('\n'))));
  std::size_t i = (line[0] == '+' || line[0] == '-') ? 1 : 0;
  check(i < line.size());
  for (; i < line.size(); ++i) {
    check(line[i] >= '0' && line[i] <= '9');
  }
  errno = 0;
  check(std::strtoll(line.c_str(), nullptr, 10) == *n && errno == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string input(reinterpret_cast<const char*>(data), size);
  checkNumber(input);

  std::istringstream in(input);
  for (int round = 0; round < 64 && in.peek() != std::char_traits<char>::eof(); ++round) {
    const auto before = in.tellg();
    switch (round % 3) {
    case 0:
      (void)util::readLine(in);
      break;
    case 1:
      (void)util::scanWord(in);
      break;
    default:
      (void)util::scanNumber(in);
      break;
    }
    in.clear();
    check(in.tellg() != before || in.peek() == std::char_traits<char>::eof());
  }
  return 0;
}
