#pragma once

#include "config/bundle_files.hpp"
#include "util/error.hpp"

#include <span>
#include <string>

namespace config {

// Writes every file of the built-in bundle into `baseDir` (which exists), in lexical order,
// mode 0644 for new files. Stops at the first failure with "failed to write file <path>: " or
// "failed to read embedded file <path>: " followed by the cause.
util::Status createDirectoryStructure(const std::string& baseDir);

// createDirectoryStructure over `files` (sorted by path) instead of the built-in bundle. A
// directory named in a path is created with mode 0755 before its files; an entry whose path is
// empty, absolute or climbs out with ".." fails as unreadable. An existing file is cut to length
// 0 and keeps its mode.
util::Status writeBundle(const std::string& baseDir, std::span<const BundleFile> files);

} // namespace config
