/*
 * Tests FdInputBuf and FdOutputBuf over real pipes. The input side must split lines longer than
 * its buffer, report end of input once the writer closes, and treat a read error as end of input.
 * The output side must pass each character to the descriptor at once, without waiting for a flush,
 * and a write error must set the stream's bad bit.
 */
#include "util/fd_streams.hpp"

#include "util/console_io.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <istream>
#include <ostream>
#include <string>
#include <thread>

namespace {

// Both ends of a pipe, closed when the test ends.
struct Pipe
{
  // -1 marks an end that is already closed, which lets closeWrite be called twice.
  int read = -1;
  int write = -1;

  Pipe()
  {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe()
  {
    closeWrite();
    ::close(read);
  }
  void closeWrite()
  {
    if (write >= 0) {
      ::close(write);
      write = -1;
    }
  }
};

std::string readAll(int fd)
{
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(FdInputBuf, ReadsLinesLongerThanItsBufferAndEndsAtEndOfInput)
{
  Pipe pipe;
  const std::string longLine(10000, 'x');
  // The writer closes its end when done, so the reader sees end of input after "last".
  std::thread writer([&] {
    const std::string text = longLine + "\nsecond\nlast";
    EXPECT_EQ(::write(pipe.write, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    pipe.closeWrite();
  });
  util::FdInputBuf buf(pipe.read);
  std::istream in(&buf);
  EXPECT_EQ(util::readLine(in), longLine);
  EXPECT_EQ(util::readLine(in), "second");
  EXPECT_EQ(util::readLine(in), "last");
  // Past the end, readLine gives "" and the stream reports eof.
  EXPECT_EQ(util::readLine(in), "");
  EXPECT_TRUE(in.eof());
  writer.join();
}

TEST(FdInputBuf, ReadErrorCountsAsEndOfInput)
{
  util::FdInputBuf buf(-1);
  std::istream in(&buf);
  EXPECT_EQ(in.get(), std::char_traits<char>::eof());
}

TEST(FdOutputBuf, WritesEveryCharacterStraightThrough)
{
  Pipe pipe;
  util::FdOutputBuf buf(pipe.write);
  std::ostream out(&buf);
  out << "Select option [1/2]: ";
  // Nothing is held back: the prompt is in the pipe before any flush.
  ::fcntl(pipe.read, F_SETFL, O_NONBLOCK);
  char prompt[64] = {};
  EXPECT_EQ(::read(pipe.read, prompt, sizeof prompt), 21);
  EXPECT_EQ(std::string(prompt), "Select option [1/2]: ");
  ::fcntl(pipe.read, F_SETFL, 0);

  const std::string big(100000, 'y');
  // The reader drains the pipe while writing, since 100000 bytes could otherwise block the writer
  // once the pipe is full.
  std::thread reader([&] { EXPECT_EQ(readAll(pipe.read), big + "!"); });
  out << big << '!';
  EXPECT_TRUE(out.good());
  pipe.closeWrite();
  reader.join();
}

TEST(FdOutputBuf, WriteErrorFailsTheStream)
{
  util::FdOutputBuf buf(-1);
  std::ostream out(&buf);
  out << "lost";
  EXPECT_TRUE(out.bad());
}

} // namespace
