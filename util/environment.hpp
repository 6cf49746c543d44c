#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace util {

// The process environment. `get` returns nullopt for an unset variable and "" for one set to
// the empty text; `entries` lists every variable as "NAME=VALUE", the environment that a child
// process is given.
struct Environment
{
  std::function<std::optional<std::string>(const std::string& name)> get;
  std::function<void(const std::string& name, const std::string& value)> set;
  std::function<std::vector<std::string>()> entries;
};

// getenv(3)/setenv(3)/environ of this process.
Environment processEnvironment();

} // namespace util
