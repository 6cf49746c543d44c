// Fuzzes the .env line editor. Invariants: a line belongs to the key when it is "KEY=" after
// optional blanks, an optional "export" and blanks, and optional blanks or carriage returns
// before the "=", and every line that the dotenv loader reads as the key is such a line; every
// line that does not belong to the key comes back byte for byte (line ends normalized); every
// line of the key comes back as it was when keeping and as "KEY=value" in its place when
// overriding; exactly one line is appended when the key was absent.
#include "config/dotenv.hpp"
#include "config/env_file.hpp"

#include "fuzz_check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz::check;

// The editor's reading of `content`: split at "\n"; one "\r" before it, or at the very end of a
// last line without "\n", is not part of the line. This and belongs() restate the editor's rules
// apart from config/env_file.cpp on purpose: an oracle that called the editor's own helpers
// would agree with their faults.
std::vector<std::string> readLines(std::string_view content)
{
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < content.size()) {
    const auto nl = content.find('\n', pos);
    const auto end = nl == std::string_view::npos ? content.size() : nl;
    std::string line(content.substr(pos, end - pos));
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// The editor's output: every line followed by exactly one "\n", nothing else.
std::vector<std::string> writtenLines(std::string_view out)
{
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < out.size()) {
    const auto nl = out.find('\n', pos);
    lines.emplace_back(out.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

std::string_view skipBlanks(std::string_view s)
{
  return s.substr(std::min(s.find_first_not_of(" \t"), s.size()));
}

bool belongs(std::string_view line, std::string_view key)
{
  line = skipBlanks(line);
  if (line.size() > 6 && line.starts_with("export") && (line[6] == ' ' || line[6] == '\t')) {
    line = skipBlanks(line.substr(6));
  }
  if (!line.starts_with(key)) {
    return false;
  }
  line.remove_prefix(key.size());
  return line.substr(std::min(line.find_first_not_of(" \t\r"), line.size())).starts_with('=');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 2) {
    return 0;
  }
  // First byte: override flag and key length; the key is drawn from a small alphabet so that
  // matches happen often.
  const bool override = data[0] & 1;
  const std::size_t keyLength = 1 + (data[0] >> 1) % 4;
  static constexpr char kKeyChars[] = "AB_=";
  std::string key;
  for (std::size_t i = 0; i < keyLength; ++i) {
    key += kKeyChars[(data[1] >> (2 * (i % 4))) & 3];
  }
  if (key.find('=') != std::string::npos) {
    key.erase(key.find('='));
  }
  if (key.empty()) {
    key = "A";
  }
  const std::string value = "v=1";
  const std::string_view content(reinterpret_cast<const char*>(data + 2), size - 2);

  const auto out = config::applyEnvSetting(content, key, value,
                                           override ? config::Override::yes : config::Override::no);
  check(out.empty() || out.back() == '\n');

  const auto before = readLines(content);
  const auto after = writtenLines(out);
  const std::string setting = key + "=" + value;
  bool found = false;
  for (const auto& line : before) {
    const bool ofKey = belongs(line, key);
    found = found || ofKey;
    // The editor must see every form of the key that the loader reads.
    const auto loaded = config::parseDotenv(line);
    check(!loaded || loaded->size() != 1 || loaded->front().first != key || ofKey);
  }
  check(after.size() == before.size() + (found ? 0 : 1));
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (belongs(before[i], key) && override) {
      check(after[i] == setting);
    } else {
      check(after[i] == before[i]);
    }
  }
  if (!found) {
    check(after.back() == setting);
  }
  return 0;
}
