// A hand-written reader: Debian packages no dotenv library for C++, and the format that matters
// here is small (the installer's own KEY=VALUE lines plus what an administrator writes by hand in
// the style that docker compose accepts).
#include "config/dotenv.hpp"

#include "util/file.hpp"

#include <map>
#include <optional>

namespace config {

namespace {

bool isBlank(char c)
{
  return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view s)
{
  while (!s.empty() && isBlank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool isValidKey(std::string_view key)
{
  if (key.empty()) {
    return false;
  }
  for (const char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                    || c == '_' || c == '.' || c == '-';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// What may follow a closing quote: blanks, then nothing or a "#" comment.
bool onlyCommentFollows(std::string_view rest)
{
  rest = trimBlanks(rest);
  return rest.empty() || rest.front() == '#';
}

util::Result<std::string> singleQuoted(std::string_view text)
{
  const auto close = text.find('\'', 1);
  if (close == std::string_view::npos) {
    return util::fail("unterminated single-quoted value");
  }
  if (!onlyCommentFollows(text.substr(close + 1))) {
    return util::fail("unexpected text after the quoted value");
  }
  return std::string(text.substr(1, close - 1));
}

util::Result<std::string> doubleQuoted(std::string_view text)
{
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      if (!onlyCommentFollows(text.substr(i + 1))) {
        return util::fail("unexpected text after the quoted value");
      }
      return value;
    }
    if (c != '\\' || i + 1 == text.size()) {
      value += c;
      continue;
    }
    const char next = text[++i];
    switch (next) {
    case 'n':
      value += '\n';
      break;
    case 'r':
      value += '\r';
      break;
    case 't':
      value += '\t';
      break;
    case '"':
    case '\\':
      value += next;
      break;
    default:
      value += '\\';
      value += next;
      break;
    }
  }
  return util::fail("unterminated double-quoted value");
}

// An unquoted value (`text` starts past the blanks after "=") ends at a "#" that follows a
// blank; blanks around it are dropped. As in docker compose, a value may start with "#".
std::string unquoted(std::string_view text)
{
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '#' && isBlank(text[i - 1])) {
      text = text.substr(0, i);
      break;
    }
  }
  return std::string(trimBlanks(text));
}

// A setting line cut at its first "=": the key without an "export" prefix or blanks around it,
// and the raw value text after the "=". `line` is trimmed and no comment; nullopt without "=".
struct SplitSetting
{
  std::string_view key;
  std::string_view raw;
};

std::optional<SplitSetting> splitSetting(std::string_view line)
{
  if (line.starts_with("export") && line.size() > 6 && isBlank(line[6])) {
    line = trimBlanks(line.substr(6));
  }
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) {
    return std::nullopt;
  }
  return SplitSetting{trimBlanks(line.substr(0, eq)), line.substr(eq + 1)};
}

util::Result<std::pair<std::string, std::string>> parseSetting(std::string_view line)
{
  const auto split = splitSetting(line);
  if (!split) {
    return util::fail("expected KEY=VALUE");
  }
  const auto key = split->key;
  if (!isValidKey(key)) {
    return util::fail("invalid variable name");
  }
  auto raw = split->raw;
  while (!raw.empty() && isBlank(raw.front())) {
    raw.remove_prefix(1);
  }
  util::Result<std::string> value;
  if (raw.starts_with('\'')) {
    value = singleQuoted(raw);
  } else if (raw.starts_with('"')) {
    value = doubleQuoted(raw);
  } else {
    value = unquoted(raw);
  }
  KELVANE_TRY(value);
  return std::pair{std::string(key), std::move(*value)};
}

} // namespace

std::optional<std::string_view> settingKey(std::string_view line)
{
  line = trimBlanks(line);
  if (line.empty() || line.front() == '#') {
    return std::nullopt;
  }
  const auto split = splitSetting(line);
  return split ? std::optional(split->key) : std::nullopt;
}

util::Result<EnvPairs> parseDotenv(std::string_view content)
{
  EnvPairs pairs;
  std::size_t lineNumber = 0;
  std::size_t pos = 0;
  while (pos < content.size()) {
    ++lineNumber;
    const auto nl = content.find('\n', pos);
    const auto end = nl == std::string_view::npos ? content.size() : nl;
    const auto line = trimBlanks(content.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') {
      continue;
    }
    auto setting = parseSetting(line);
    if (!setting) {
      return util::fail("line " + std::to_string(lineNumber) + ": " + setting.error().message);
    }
    pairs.push_back(std::move(*setting));
  }
  return pairs;
}

util::Result<EnvPairs> readDotenvFile(const std::string& path)
{
  KELVANE_TRY_ASSIGN(const auto content, util::readWholeFile(path, util::ErrorForm::callAndPath));
  const auto pairs = parseDotenv(content);
  if (!pairs) {
    return std::unexpected(util::wrap(path, pairs.error()));
  }
  // A key repeated in the file takes its last value, as docker compose reads it.
  std::map<std::string, std::string> last;
  for (const auto& [key, value] : *pairs) {
    last[key] = value;
  }
  return EnvPairs(last.begin(), last.end());
}

util::Status loadDotenv(const std::string& path, const util::Environment& env,
                        DotenvKeyFilter wanted)
{
  KELVANE_TRY_ASSIGN(const auto pairs, readDotenvFile(path));
  for (const auto& [key, value] : pairs) {
    if (wanted(key) && !env.get(key)) {
      env.set(key, value);
    }
  }
  return {};
}

} // namespace config
