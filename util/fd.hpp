#pragma once

#include "util/error.hpp"

namespace util {

// Owns an open file descriptor and closes it when it goes out of scope. An empty Fd holds -1.
class Fd
{
public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const noexcept
  {
    return fd_;
  }
  explicit operator bool() const noexcept
  {
    return fd_ >= 0;
  }

  // Gives up ownership: returns the descriptor, which the caller must close, and leaves this Fd
  // empty.
  int release() noexcept;

  // Closes the descriptor now and leaves this Fd empty. Fails with the system's error text
  // (a delayed write error can show only here); an empty Fd closes without error.
  Status close();

private:
  int fd_ = -1;
};

} // namespace util
