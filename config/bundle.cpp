/*
 * Writes the deployment bundle's files under a base directory. writeBundle walks the entries in
 * the given order, refusing any path that is empty, absolute or has a ".." segment, creating the
 * parent directories of a nested path and then writing the data in place. createDirectoryStructure
 * feeds it the built-in table. The first failure ends the walk, and files written before it stay
 * on disk.
 */
#include "config/bundle.hpp"

#include "util/file.hpp"
#include "util/path.hpp"

namespace config {

namespace {

// A bundle path stays inside the install directory.
bool isSafeBundlePath(std::string_view path)
{
  if (path.empty() || path.starts_with('/')) {
    return false;
  }
  // The bound "start <= size" also checks the last segment after the final slash. For "a/..", the
  // segment "a" runs from 0 to 1, then ".." from 2 to 4, which is refused.
  for (std::size_t start = 0; start <= path.size();) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (path.substr(start, end - start) == "..") {
      return false;
    }
    start = end + 1;
  }
  return true;
}

} // namespace

util::Status writeBundle(const std::string& baseDir, std::span<const BundleFile> files)
{
  for (const auto& file : files) {
    const std::string path(file.path);
    if (!isSafeBundlePath(file.path)) {
      return std::unexpected(util::wrap("failed to read embedded file " + path,
                                        util::Error{"not a path inside the bundle"}));
    }
    // Only a path with a slash needs a directory: "a/b/c.txt" creates baseDir/a/b first.
    if (const auto slash = file.path.rfind('/'); slash != std::string_view::npos) {
      const auto dir = util::joinPath(baseDir, file.path.substr(0, slash));
      if (auto made = util::createDirectories(dir, 0755, util::ErrorForm::reasonOnly); !made) {
        return made;
      }
    }
    const auto targetPath = util::joinPath(baseDir, file.path);
    if (auto written = util::writeFileInPlace(targetPath, file.data, 0644); !written) {
      return std::unexpected(util::wrap("failed to write file " + targetPath, written.error()));
    }
  }
  return {};
}

util::Status createDirectoryStructure(const std::string& baseDir)
{
  return writeBundle(baseDir, bundleFiles());
}

} // namespace config
