#pragma once

#include <string>
#include <string_view>

namespace util {

// The shortest path naming the same file by purely lexical processing: repeated separators
// collapse, "." parts go, ".." parts remove the part before them (never above the root of an
// absolute path), a trailing separator is dropped. The empty path becomes ".".
std::string cleanPath(std::string_view path);

// `base` and `name` joined with "/" and cleaned. An empty `base` gives `name` cleaned.
std::string joinPath(std::string_view base, std::string_view name);

} // namespace util
