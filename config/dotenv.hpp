#pragma once

#include "util/environment.hpp"
#include "util/error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace config {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Parses .env text the way docker compose reads it: KEY=VALUE lines, blank lines and "#"
// comments, an optional "export " prefix, single- and double-quoted values. Returns an error
// naming the line for text it cannot read.
util::Result<EnvPairs> parseDotenv(std::string_view content);

// The key that the parser reads from the single line `line` (without its "\n"): the text before
// the first "=", less an "export " prefix and the blanks (and carriage returns) around it.
// nullopt for a blank line, a comment or a line without "=". The key's characters are not
// checked.
std::optional<std::string_view> settingKey(std::string_view line);

// Reads and parses the whole file at `path`. A key repeated in the file keeps its last value.
util::Result<EnvPairs> readDotenvFile(const std::string& path);

// Which keys of a .env file a load may put into the environment.
using DotenvKeyFilter = bool (*)(std::string_view key);

// Reads and parses the whole file at `path`, then sets every variable that `wanted` accepts and
// `env` does not have yet (a variable set to "" counts as set); every other key of the file is
// ignored. A missing or unreadable file is an error and sets nothing.
util::Status loadDotenv(const std::string& path, const util::Environment& env,
                        DotenvKeyFilter wanted);

} // namespace config
