#pragma once

#include "util/error.hpp"

#include <string>
#include <string_view>

namespace config {

// The server application's image tag gains "-test" (pure).
std::string rewriteKelvaneImageTagToTest(std::string_view in);

// Every quoted "wud.tag.include=" list label becomes "wud.tag.include=.*-test$$", which docker
// compose reads as the filter ".*-test$" (pure).
std::string rewriteWUDTagIncludeToTest(std::string_view in);

// Applies both rules to the file at `path`.
util::Status rewriteComposeForTest(const std::string& path);

// Rewrites docker-compose.yml, then docker-compose-local.yml, of `baseDir`; a missing file is
// skipped. Fails with "compose rewrite failed for <path>: " followed by the cause.
util::Status enableTestMode(const std::string& baseDir);

} // namespace config
