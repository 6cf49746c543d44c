#include "util/environment.hpp"

#include <cstdlib>

namespace util {

Environment processEnvironment()
{
  return Environment{
    .get = [](const std::string& name) -> std::optional<std::string> {
      const char* value = std::getenv(name.c_str());
      if (value == nullptr) {
        return std::nullopt;
      }
      return std::string(value);
    },
    .set = [](const std::string& name, const std::string& value) {
      ::setenv(name.c_str(), value.c_str(), 1);
    },
  };
}

} // namespace util
