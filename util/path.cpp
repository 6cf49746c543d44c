/*
 * Normalises slash-separated paths by text rules alone, never touching the file system; joinPath
 * appends a name to a base and cleans the result.
 */
#include "util/path.hpp"

#include <vector>

namespace util {

// std::filesystem::path::lexically_normal keeps a trailing separator and treats "//" at the
// start specially; the installer needs the plain rules documented in path.hpp.
std::string cleanPath(std::string_view path)
{
  if (path.empty()) {
    return ".";
  }
  const bool absolute = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) {
      next = path.size();
    }
    const auto part = path.substr(pos, next - pos);
    // Empty parts come from repeated, leading or trailing slashes, so "a//b/" gives "a/b".
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // A ".." cancels the part before it; with nothing to cancel it is kept in a relative path
      // ("a/../../b" gives "../b") and dropped at the root ("/../x" gives "/x").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += '/';
    }
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view base, std::string_view name)
{
  if (base.empty()) {
    return cleanPath(name);
  }
  std::string joined(base);
  joined += '/';
  joined += name;
  return cleanPath(joined);
}

} // namespace util
