#pragma once

#include <streambuf>

namespace util {

// Reads a file descriptor through a buffer of 4096 bytes; a line may still be of any length.
class FdInputBuf : public std::streambuf
{
public:
  explicit FdInputBuf(int fd) : fd_(fd) {}

protected:
  int_type underflow() override;

private:
  int fd_;
  char buffer_[4096];
};

// Writes every character straight to a file descriptor, so a prompt is on the screen before the
// read that follows it begins, and output never interleaves wrongly with child processes.
class FdOutputBuf : public std::streambuf
{
public:
  explicit FdOutputBuf(int fd) : fd_(fd) {}

protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
  int fd_;
};

} // namespace util
