#pragma once

// File-system helpers for the tests of the install-directory writers: a fresh temporary
// directory per test with a known umask, small read/write helpers, and a child process in which
// a path cannot be written, even for root.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs_fixture {

inline std::string readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

inline mode_t modeOf(const std::string& path)
{
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

inline std::vector<std::string> namesIn(const std::string& dir)
{
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Makes `path` unwritable for this process. Root ignores mode bits, so for root `path` becomes
// a read-only bind mount in a mount namespace of its own (Linux only).
inline bool makeReadOnly(const std::string& path)
{
  if (::geteuid() != 0) {
    return ::chmod(path.c_str(), std::filesystem::is_directory(path) ? 0555 : 0444) == 0;
  }
#ifdef __linux__
  return ::unshare(CLONE_NEWNS) == 0
         && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
         && ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0
         && ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
#else
  return false;
#endif
}

// Runs `body` in a child process in which `path` cannot be written, so the mount never reaches
// the test process. Returns the text `body` produced, or nothing when `path` cannot be made
// read-only here.
inline std::optional<std::string> inReadOnlyChild(const std::string& path,
                                                  const std::function<std::string()>& body)
{
  constexpr int kCannotPrepare = 77;
  int fds[2];
  if (::pipe(fds) != 0) {
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (!makeReadOnly(path)) {
      ::_exit(kCannotPrepare);
    }
    const auto text = body();
    const bool sent =
        ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof(buffer))) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return text;
}

// A fresh directory below /tmp for each test, removed afterwards, with umask 022 while the test
// runs.
class TempDirTest : public testing::Test
{
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/kelvane-unit-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    oldMask_ = ::umask(022);
  }

  void TearDown() override
  {
    ::umask(oldMask_);
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string path(const std::string& name) const
  {
    return dir_ + "/" + name;
  }

  std::string dir_;
  mode_t oldMask_ = 022;
};

} // namespace fs_fixture
