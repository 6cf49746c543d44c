#include "util/atomic_file.hpp"

#include "util/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

namespace util {

namespace {

constexpr int kNameAttempts = 100;

std::string randomSuffix()
{
  static constexpr std::string_view kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string suffix(6, ' ');
  for (auto& c : suffix) {
    c = kChars[pick(generator)];
  }
  return suffix;
}

// "<dir>/.<name>." for `target`, without doubling a leading dot.
std::string temporaryPrefix(const std::string& target)
{
  const auto slash = target.rfind('/');
  const auto dirPart = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const auto name = slash == std::string::npos ? target : target.substr(slash + 1);
  return dirPart + (name.starts_with('.') ? "" : ".") + name + ".";
}

} // namespace

Result<AtomicFile> AtomicFile::create(const std::string& target, mode_t mode)
{
  // Held before the file exists, so that no signal can come between its creation and its
  // removal or rename.
  SignalHold hold;
  const auto prefix = temporaryPrefix(target);
  std::string temp;
  int err = 0;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temp = prefix + randomSuffix();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      return AtomicFile(std::move(hold), target, std::move(temp), Fd(fd), mode);
    }
    err = errno;
    if (err != EEXIST) {
      break;
    }
  }
  return std::unexpected(fileError("create temporary file", temp, err));
}

AtomicFile::AtomicFile(SignalHold hold, std::string target, std::string temp, Fd fd, mode_t mode)
    : hold_(std::move(hold)), target_(std::move(target)), temp_(std::move(temp)),
      fd_(std::move(fd)), mode_(mode)
{
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : hold_(std::move(other.hold_)), target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, std::string())), fd_(std::move(other.fd_)),
      mode_(other.mode_), owner_(other.owner_)
{
}

AtomicFile::~AtomicFile()
{
  discard();
}

void AtomicFile::discard()
{
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  (void)fd_.close();
}

std::unexpected<Error> AtomicFile::failAndDiscard(std::string_view call, int errnum)
{
  auto error = std::unexpected(fileError(call, temp_, errnum));
  discard();
  return error;
}

Status AtomicFile::write(std::string_view data)
{
  if (auto written = writeAll(fd_.get(), data); !written) {
    auto error = std::unexpected(wrap("write " + temp_, written.error()));
    discard();
    return error;
  }
  return {};
}

void AtomicFile::setOwner(uid_t uid, gid_t gid)
{
  owner_ = std::pair{uid, gid};
}

Status AtomicFile::commit()
{
  if (owner_) {
    // Only root or the owner may give the file away; an ordinary user keeps it as their own.
    (void)!::fchown(fd_.get(), owner_->first, owner_->second);
  }
  // After the chown, which may clear set-id bits.
  if (::fchmod(fd_.get(), mode_) != 0) {
    return failAndDiscard("chmod", errno);
  }
  if (::fsync(fd_.get()) != 0) {
    return failAndDiscard("fsync", errno);
  }
  if (auto closed = fd_.close(); !closed) {
    auto error = std::unexpected(wrap("close " + temp_, closed.error()));
    discard();
    return error;
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    return failAndDiscard("rename", errno);
  }
  temp_.clear();
  syncDirectory(directoryOf(target_));
  return {};
}

mode_t creationMask()
{
  // umask(2) can only be read by setting it; the installer has a single thread, so putting
  // the old value straight back is safe.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

void syncDirectory(const std::string& dir)
{
  Fd fd(::open(dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  if (fd) {
    (void)::fsync(fd.get());
  }
}

std::string directoryOf(const std::string& path)
{
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace util
