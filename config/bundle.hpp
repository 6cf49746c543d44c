#pragma once

#include "util/error.hpp"

#include <string>

namespace config {

// Writes every file of the built-in bundle into `baseDir` (which exists), in lexical order,
// mode 0644 for new files. Stops at the first failure with "failed to write file %s: %w" or
// "failed to read embedded file %s: %w".
util::Status createDirectoryStructure(const std::string& baseDir);

} // namespace config
