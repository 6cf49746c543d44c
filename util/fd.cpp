#include "util/fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace util {

Fd& Fd::operator=(Fd&& other) noexcept
{
  if (this != &other) {
    (void)close();
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd()
{
  (void)close();
}

int Fd::release() noexcept
{
  return std::exchange(fd_, -1);
}

Status Fd::close()
{
  const int fd = release();
  // Not retried on EINTR: the descriptor is released either way, and a retry could close a
  // descriptor that was reused meanwhile.
  if (fd >= 0 && ::close(fd) != 0) {
    return fail(errnoText(errno));
  }
  return {};
}

} // namespace util
