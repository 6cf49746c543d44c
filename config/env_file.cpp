#include "config/env_file.hpp"

#include "config/dotenv.hpp"
#include "util/atomic_file.hpp"
#include "util/fd.hpp"
#include "util/file.hpp"
#include "util/path.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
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

// Writes `content` over `target` through a temporary file with the mode and, where permitted,
// the owner of `original`, less the read bits of group and others: the file holds secrets.
util::Status replaceContent(const std::string& target, std::string_view content,
                            const struct stat& original)
{
  KELVANE_TRY_ASSIGN(
      auto file, util::AtomicFile::create(target, original.st_mode & 07777 & ~(S_IRGRP | S_IROTH)));
  KELVANE_TRY(file.write(content));
  file.setOwner(original.st_uid, original.st_gid);
  return file.commit();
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
    // Every line that the loader (and docker compose) reads as the key is the key's line.
    const bool ofKey = config::settingKey(line) == key;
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
  util::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd) {
    return std::unexpected(
        EnvFileError{EnvFileFailure::open, util::fileError("open", path, errno)});
  }
  if (auto kind = util::checkReadableKind(fd.get()); !kind) {
    return std::unexpected(
        EnvFileError{EnvFileFailure::open, util::wrap("open " + path, kind.error())});
  }
  struct stat original{};
  if (::fstat(fd.get(), &original) != 0) {
    return writeFailure(util::fileError("stat", path, errno));
  }
  auto content = util::readAll(fd.get());
  if (!content) {
    return writeFailure(util::wrap("read " + path, content.error()));
  }
  auto target = replacementTarget(path);
  if (!target) {
    return writeFailure(target.error());
  }
  fd = util::Fd();
  if (auto replaced =
          replaceContent(*target, applyEnvSetting(*content, key, value, override), original);
      !replaced) {
    return writeFailure(replaced.error());
  }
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
