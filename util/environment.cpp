/*
 * Builds an Environment over this process's own variables: get reads through getenv, set always
 * overwrites through setenv, and entries copies the environ array.
 */
#include "util/environment.hpp"

#include <cstdlib>

// macOS does not promise `environ` to code outside the main executable; its accessor always works.
#ifdef __APPLE__
#include <crt_externs.h>
#define environ (*_NSGetEnviron())
#else
extern char** environ;
#endif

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
      .set = [](const std::string& name,
                const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); },
      .entries =
          []() {
            std::vector<std::string> all;
            // The environ array ends with a null pointer; each entry is copied into a string, so
            // the list stays valid after later calls to set.
            for (char** entry = environ; *entry != nullptr; ++entry) {
              all.emplace_back(*entry);
            }
            return all;
          },
  };
}

} // namespace util
