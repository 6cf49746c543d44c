#pragma once

#include <functional>
#include <optional>
#include <string>

namespace util {

// The process environment. `get` returns nullopt for an unset variable and "" for one set to
// the empty text.
struct Environment
{
  std::function<std::optional<std::string>(const std::string& name)> get;
  std::function<void(const std::string& name, const std::string& value)> set;
};

// getenv(3)/setenv(3) of this process; what is set here is inherited by child processes.
Environment processEnvironment();

} // namespace util
