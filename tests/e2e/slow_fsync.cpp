// A preloaded library for the end-to-end tests (Linux): slows down fsync(2) of the files whose
// name contains SLOW_FSYNC_MATCH, so that a test can send a signal while such a file is being
// flushed. Before it sleeps for SLOW_FSYNC_SECONDS (default 2), it appends the file's path to
// SLOW_FSYNC_MARK, which tells the test that the moment has come.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool matches(int fd, const char* match, char* name, std::size_t size)
{
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, name, size - 1);
  if (n <= 0) {
    return false;
  }
  name[n] = '\0';
  const char* base = std::strrchr(name, '/');
  return std::strstr(base ? base + 1 : name, match) != nullptr;
}

void mark(const char* markPath, const char* name)
{
  const int out = ::open(markPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out >= 0) {
    (void)!::write(out, name, std::strlen(name));
    (void)!::write(out, "\n", 1);
    ::close(out);
  }
}

} // namespace

extern "C" int fsync(int fd)
{
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  const char* match = std::getenv("SLOW_FSYNC_MATCH");
  const char* markPath = std::getenv("SLOW_FSYNC_MARK");
  char name[4096];
  if (match != nullptr && markPath != nullptr && matches(fd, match, name, sizeof name)) {
    mark(markPath, name);
    const char* seconds = std::getenv("SLOW_FSYNC_SECONDS");
    ::sleep(seconds != nullptr ? static_cast<unsigned>(std::atoi(seconds)) : 2u);
  }
  return real(fd);
}
