#include "util/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace util {

namespace {

std::unexpected<Error> lastError()
{
  return fail(errnoText(errno));
}

// Closes `fd`, keeping the error that ended the work on it.
std::unexpected<Error> closeAfter(int fd, std::unexpected<Error> error)
{
  ::close(fd);
  return error;
}

} // namespace

Result<std::string> readWholeFile(const std::string& path)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return lastError();
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return closeAfter(fd, lastError());
    }
    if (n == 0) {
      ::close(fd);
      return content;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

Status writeFileInPlace(const std::string& path, std::string_view data, mode_t mode)
{
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    return lastError();
  }
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return closeAfter(fd, lastError());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) {
    return lastError();
  }
  return {};
}

} // namespace util
