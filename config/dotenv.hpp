#pragma once

#include "util/environment.hpp"
#include "util/error.hpp"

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

// Reads and parses the whole file at `path`. A key repeated in the file keeps its last value.
util::Result<EnvPairs> readDotenvFile(const std::string& path);

// Reads and parses the whole file at `path`, then sets every variable that `env` does not have
// yet (a variable set to "" counts as set). A missing or unreadable file is an error and sets
// nothing.
util::Status loadDotenv(const std::string& path, const util::Environment& env);

} // namespace config
