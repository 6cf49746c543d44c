#include "util/file.hpp"

#include "util/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace util {

namespace {

std::unexpected<Error> lastError()
{
  return fail(errnoText(errno));
}

// `error` as `form` asks for it: alone, or behind the failing call and its path.
std::unexpected<Error> shaped(ErrorForm form, std::string_view call, const std::string& path,
                              std::unexpected<Error> error)
{
  if (form == ErrorForm::reasonOnly) {
    return error;
  }
  return std::unexpected(wrap(std::string(call) + " " + path, error.error()));
}

// Makes the single directory `dir`; an existing directory there is fine.
Status makeDirectory(const std::string& dir, mode_t mode)
{
  if (::mkdir(dir.c_str(), mode) == 0) {
    return {};
  }
  const int err = errno;
  struct stat st{};
  const bool found = ::stat(dir.c_str(), &st) == 0;
  if (found && S_ISDIR(st.st_mode)) {
    return {};
  }
  // mkdir says "File exists" for any name in the way; a file there is named for what it is not.
  // A link to nothing keeps the system's own answer.
  return fail(errnoText(err == EEXIST && found ? ENOTDIR : err));
}

// Opens `path` for writing without following a link at its name. A regular file with no other
// name is opened as it is; a symbolic link, or a file that has further hard links, is removed
// and a new file made in its place, so whatever the link leads to stays untouched. A new file
// gets `mode` less the umask; one that replaces a hard-linked file keeps that file's mode.
Result<Fd> openForRewrite(const std::string& path, mode_t mode)
{
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
  std::optional<mode_t> keptMode;
  if (fd) {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) {
      return lastError();
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) {
      return fd;
    }
    keptMode = st.st_mode & 07777;
    (void)fd.close();
  } else {
    const int err = errno;
    struct stat st{};
    // O_NOFOLLOW reports a link at the name as ELOOP (EMLINK on some BSDs).
    if ((err != ELOOP && err != EMLINK) || ::lstat(path.c_str(), &st) != 0
        || !S_ISLNK(st.st_mode)) {
      return fail(errnoText(err));
    }
  }
  if (::unlink(path.c_str()) != 0) {
    return lastError();
  }
  Fd fresh(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fresh) {
    return lastError();
  }
  if (keptMode && ::fchmod(fresh.get(), *keptMode) != 0) {
    return lastError();
  }
  return fresh;
}

} // namespace

Error fileError(std::string_view call, const std::string& path, int errnum)
{
  return Error{std::string(call) + " " + path + ": " + errnoText(errnum)};
}

Status checkReadableKind(int fd)
{
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    return lastError();
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return fail("not a regular file");
  }
  return {};
}

Result<std::string> readWholeFile(const std::string& path, ErrorForm form)
{
  // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    return shaped(form, "open", path, lastError());
  }
  if (auto kind = checkReadableKind(fd.get()); !kind) {
    return shaped(form, "open", path, std::unexpected(kind.error()));
  }
  auto content = readAll(fd.get());
  if (!content) {
    return shaped(form, "read", path, std::unexpected(content.error()));
  }
  return content;
}

Result<std::string> readAll(int fd)
{
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return lastError();
    }
    if (n == 0) {
      return content;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

Status writeAll(int fd, std::string_view data)
{
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return lastError();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status writeFileInPlace(const std::string& path, std::string_view data, mode_t mode)
{
  KELVANE_TRY_ASSIGN(auto fd, openForRewrite(path, mode));
  struct stat st{};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0) {
    return lastError();
  }
  KELVANE_TRY(writeAll(fd.get(), data));
  return fd.close();
}

Status createDirectories(const std::string& path, mode_t mode, ErrorForm form)
{
  // std::filesystem::create_directories is not used because it creates with mode 0777.
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    const auto prefix = path.substr(0, pos);
    if (prefix.empty() || prefix.back() == '/') {
      continue; // a repeated separator
    }
    if (auto made = makeDirectory(prefix, mode); !made) {
      return shaped(form, "mkdir", prefix, std::unexpected(made.error()));
    }
  }
  return {};
}

} // namespace util
