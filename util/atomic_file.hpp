#pragma once

#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/signals.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace util {

// A file written under a temporary name beside its target, which takes the target's place only
// when the whole content is on disk: a failure at any point, or a signal that ends the run,
// leaves the target as it was and no temporary file behind.
//
// The temporary file is "<dir>/.<name>.<6 random characters>" (one leading dot for a name that
// has one), created with O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, so nothing planted at that
// name is ever opened. While an AtomicFile lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT are held
// (see SignalHold) and take effect when it ends, after the rename or the clean-up.
// Errors read "<call> <temporary path>: <the system's error text>".
class AtomicFile
{
public:
  // Starts a replacement of `target` that will have exactly `mode` (the umask does not apply).
  static Result<AtomicFile> create(const std::string& target, mode_t mode);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless commit succeeded.
  ~AtomicFile();

  // Appends `data` to the temporary file.
  Status write(std::string_view data);

  // The file will belong to `uid` and `gid` where the system allows it (root, or an owner who
  // keeps the file); otherwise it stays the writer's own.
  void setOwner(uid_t uid, gid_t gid);

  // Gives the file its mode (and owner), flushes it to disk, renames it over the target and
  // flushes the directory. On failure the temporary file is removed and the target untouched.
  Status commit();

  int fd() const
  {
    return fd_.get();
  }
  const std::string& tempPath() const
  {
    return temp_;
  }

private:
  AtomicFile(SignalHold hold, std::string target, std::string temp, Fd fd, mode_t mode);
  std::unexpected<Error> failAndDiscard(std::string_view call, int errnum);
  void discard();

  // Declared first so that it ends last, after the temporary file is gone.
  SignalHold hold_;
  std::string target_;
  std::string temp_; // empty once renamed or removed
  Fd fd_;
  mode_t mode_;
  std::optional<std::pair<uid_t, gid_t>> owner_;
};

// The process's file-creation mask.
mode_t creationMask();

// Makes a finished rename in `dir` durable; a directory that cannot be opened or flushed only
// loses that.
void syncDirectory(const std::string& dir);

// The directory part of `path`: "." for a bare name, "/" for a name in the root.
std::string directoryOf(const std::string& path);

} // namespace util
