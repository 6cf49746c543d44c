#pragma once

#include "util/error.hpp"

#include <sys/types.h>

#include <string>
#include <string_view>

namespace util {

// The whole content of the file at `path`. Fails with the system's error text (as errnoText
// gives it) when the file cannot be opened or read, for instance because it is a directory.
Result<std::string> readWholeFile(const std::string& path);

// Replaces the content of the file at `path` with `data`: an existing file is cut to length 0
// and keeps its mode and owner, a missing one is created with `mode` less the umask. Fails with
// the system's error text; a failure after the open can leave the file cut short.
Status writeFileInPlace(const std::string& path, std::string_view data, mode_t mode);

} // namespace util
