/*
 * Implements the descriptor stream buffers: input refills a 4096-byte buffer with one read per
 * underflow, and output keeps no buffer, writing each character or block straight through.
 */
#include "util/fd_streams.hpp"

#include <unistd.h>

#include <cerrno>

namespace util {

FdInputBuf::int_type FdInputBuf::underflow()
{
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  ssize_t n;
  do {
    n = ::read(fd_, buffer_, sizeof(buffer_));
  } while (n < 0 && errno == EINTR);
  // A read error other than EINTR ends the stream just as end of file does.
  if (n <= 0) {
    return traits_type::eof();
  }
  setg(buffer_, buffer_, buffer_ + n);
  return traits_type::to_int_type(*gptr());
}

FdOutputBuf::int_type FdOutputBuf::overflow(int_type ch)
{
  // eof asks only for a flush; with nothing buffered there is nothing to do.
  if (traits_type::eq_int_type(ch, traits_type::eof())) {
    return traits_type::not_eof(ch);
  }
  const char c = traits_type::to_char_type(ch);
  return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize FdOutputBuf::xsputn(const char* s, std::streamsize n)
{
  std::streamsize done = 0;
  while (done < n) {
    // A short write continues from where it stopped; an error other than EINTR stops it, and the
    // shorter count returned tells the stream it failed.
    const ssize_t w = ::write(fd_, s + done, static_cast<size_t>(n - done));
    if (w < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    done += w;
  }
  return done;
}

} // namespace util
