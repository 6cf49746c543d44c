#include "config/env_file.hpp"

#include "util/file.hpp"
#include "util/path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace config {

namespace {

// The lines of `content`: split at "\n", one "\r" before it (or at the very end) dropped, no
// empty line after a final "\n".
std::vector<std::string_view> splitEnvLines(std::string_view content)
{
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < content.size()) {
    const auto nl = content.find('\n', pos);
    const auto end = nl == std::string_view::npos ? content.size() : nl;
    auto line = content.substr(pos, end - pos);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// Closes a descriptor when it goes out of scope.
struct FdCloser
{
  void operator()(const int* fd) const
  {
    ::close(*fd);
  }
};
using FdGuard = std::unique_ptr<const int, FdCloser>;

// The file that a write to `path` must replace: `path` itself, or the file that a symbolic link
// there finally points to, so that replacing it keeps the link a link.
util::Result<std::string> replacementTarget(const std::string& path)
{
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    return path;
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    return std::unexpected(util::fileError("realpath", path, errno));
  }
  return std::string(resolved.get());
}

std::string directoryOf(const std::string& path)
{
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes `content` to a new temporary file beside `target` with the mode and, where permitted,
// the owner of `original`, flushed to disk. Returns the temporary file's path; on failure the
// temporary file is gone.
util::Result<std::string> writeTemporary(const std::string& target, std::string_view content,
                                         const struct stat& original)
{
  std::string tmpPath = directoryOf(target) + "/.env.XXXXXX";
  const int fd = ::mkstemp(tmpPath.data());
  if (fd < 0) {
    return std::unexpected(util::fileError("create temporary file", tmpPath, errno));
  }
  FdGuard guard(&fd);
  auto fail = [&](std::string_view op) {
    const int err = errno;
    ::unlink(tmpPath.c_str());
    return std::unexpected(util::fileError(op, tmpPath, err));
  };
  if (auto w = util::writeAll(fd, content); !w) {
    ::unlink(tmpPath.c_str());
    return std::unexpected(util::wrap("write " + tmpPath, w.error()));
  }
  // Only root or the owner may give the file away; an ordinary user keeps it as their own.
  (void)!::fchown(fd, original.st_uid, original.st_gid);
  if (::fchmod(fd, original.st_mode & 07777) != 0) {
    return fail("chmod");
  }
  if (::fsync(fd) != 0) {
    return fail("fsync");
  }
  guard.reset();
  return tmpPath;
}

// Makes a finished rename durable; a directory that cannot be opened or flushed only loses that.
void syncDirectory(const std::string& dir)
{
  const int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

std::unexpected<EnvFileError> writeFailure(util::Error error)
{
  return std::unexpected(EnvFileError{EnvFileFailure::write, std::move(error)});
}

} // namespace

std::string applyEnvSetting(std::string_view content, std::string_view key, std::string_view value,
                            Override override)
{
  const std::string setting = std::string(key) + "=" + std::string(value);
  std::string out;
  out.reserve(content.size() + setting.size() + 2);
  bool found = false;
  for (const auto line : splitEnvLines(content)) {
    const bool ofKey = line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=';
    found = found || ofKey;
    out += (ofKey && override == Override::yes) ? std::string_view(setting) : line;
    out += '\n';
  }
  if (!found) {
    out += setting;
    out += '\n';
  }
  return out;
}

std::expected<void, EnvFileError> updateEnvFile(const std::string& baseDir, std::string_view key,
                                                std::string_view value, Override override)
{
  const auto path = util::joinPath(baseDir, ".env");
  // O_NONBLOCK: a pipe in place of .env must not hold the run; it is refused just below.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    return std::unexpected(
      EnvFileError{EnvFileFailure::open, util::fileError("open", path, errno)});
  }
  FdGuard guard(&fd);
  if (auto kind = util::checkReadableKind(fd); !kind) {
    return std::unexpected(
      EnvFileError{EnvFileFailure::open, util::wrap("open " + path, kind.error())});
  }
  struct stat original{};
  if (::fstat(fd, &original) != 0) {
    return writeFailure(util::fileError("stat", path, errno));
  }
  auto content = util::readAll(fd);
  if (!content) {
    return writeFailure(util::wrap("read " + path, content.error()));
  }
  auto target = replacementTarget(path);
  if (!target) {
    return writeFailure(target.error());
  }
  auto tmpPath = writeTemporary(*target, applyEnvSetting(*content, key, value, override), original);
  if (!tmpPath) {
    return writeFailure(tmpPath.error());
  }
  if (::rename(tmpPath->c_str(), target->c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpPath->c_str());
    return writeFailure(util::fileError("rename", *tmpPath, err));
  }
  syncDirectory(directoryOf(*target));
  return {};
}

util::StepResult<> updateEnvFileOrStop(util::Console& console, const std::string& baseDir,
                                       std::string_view key, std::string_view value,
                                       Override override)
{
  auto r = updateEnvFile(baseDir, key, value, override);
  if (r) {
    return {};
  }
  const char* label = r.error().failure == EnvFileFailure::open ? "Failed to open .env file: "
                                                                 : "Failed to write .env file: ";
  console.out << label << r.error().error.message << "\n" << std::flush;
  return util::stop();
}

} // namespace config
