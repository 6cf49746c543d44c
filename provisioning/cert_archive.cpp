// Unpacking of the provider's certificate archive (declared in provider_client.hpp).
#include "provisioning/provider_client.hpp"

#include "util/file.hpp"
#include "util/path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>

namespace provisioning {

namespace {

constexpr std::string_view kPrivateKeyName = "server.key";

struct ZipCloser {
  void operator()(zip_t* archive) const
  {
    zip_discard(archive);
  }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* file) const
  {
    zip_fclose(file);
  }
};
using ZipEntry = std::unique_ptr<zip_file_t, ZipFileCloser>;

util::Error zipError(int code)
{
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  util::Error out{zip_error_strerror(&error)};
  zip_error_fini(&error);
  return out;
}

util::Error refusal(std::string_view entry, std::string_view why)
{
  return util::Error{"refusing archive entry \"" + std::string(entry) + "\": " + std::string(why)};
}

util::Result<ZipArchive> openArchive(std::string_view bytes)
{
  // libzip takes a zero-length buffer for a new, empty archive; a download of nothing is no
  // archive at all.
  if (bytes.empty()) {
    return std::unexpected(zipError(ZIP_ER_NOZIP));
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (archive == nullptr) {
    util::Error out{zip_error_strerror(&error)};
    zip_error_fini(&error);
    if (source) {
      zip_source_free(source);
    }
    return std::unexpected(out);
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

// The target path of `entry` below `certDir`, or a refusal when the entry could land outside
// it: an absolute name, a name that climbs out, or a path through a symbolic link (a link in
// the cert directory could point anywhere).
util::Result<std::string> targetFor(const std::string& certDir, std::string_view entry)
{
  if (!entry.empty() && entry.front() == '/') {
    return std::unexpected(refusal(entry, "absolute path"));
  }
  std::string prefix = util::cleanPath(certDir);
  if (prefix.back() != '/') {
    prefix += '/';
  }
  const std::string target = util::joinPath(certDir, entry);
  if (target.size() <= prefix.size() || target.compare(0, prefix.size(), prefix) != 0) {
    return std::unexpected(refusal(entry, "outside the cert directory"));
  }
  for (auto slash = target.find('/', prefix.size());; slash = target.find('/', slash + 1)) {
    const std::string part = target.substr(0, slash);
    struct stat st;
    if (::lstat(part.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return std::unexpected(refusal(entry, "path leads through a symbolic link"));
    }
    if (slash == std::string::npos) {
      break;
    }
  }
  return target;
}

mode_t currentUmask()
{
  // umask(2) can only be read by setting it; the installer has a single thread, so putting
  // the old value straight back is safe.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The mode `target` must end up with: an existing file keeps its own; a new private key is
// readable by its owner only; any other new file gets 0666 less the creation mask.
mode_t modeFor(const std::string& target)
{
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    return st.st_mode & 07777;
  }
  const auto slash = target.rfind('/');
  if (std::string_view(target).substr(slash + 1) == kPrivateKeyName) {
    return 0600;
  }
  return 0666 & ~currentUmask();
}

// Copies the whole content of `entry` to `fd`. A length or CRC-32 mismatch shows as a read
// error at the end of the entry.
util::Status copyEntry(zip_file_t* entry, int fd, const std::string& target)
{
  char buffer[16384];
  for (;;) {
    const zip_int64_t n = zip_fread(entry, buffer, sizeof buffer);
    if (n < 0) {
      return util::fail(zip_file_strerror(entry));
    }
    if (n == 0) {
      return {};
    }
    if (auto written = util::writeAll(fd, std::string_view(buffer, static_cast<std::size_t>(n)));
        !written) {
      return std::unexpected(util::wrap("write " + target, written.error()));
    }
  }
}

// Writes entry `index` to a temporary file beside `target` and renames it over `target` only
// when the whole entry was read and written, so a damaged entry never leaves a file that looks
// complete.
util::Status extractEntry(zip_t* archive, zip_uint64_t index, const std::string& target)
{
  const mode_t mode = modeFor(target);
  std::string temp = target.substr(0, target.rfind('/') + 1) + ".kelvane-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    return std::unexpected(util::fileError("open", target, errno));
  }
  util::Status status;
  ZipEntry entry(zip_fopen_index(archive, index, 0));
  if (!entry) {
    status = util::fail(zip_strerror(archive));
  } else {
    status = copyEntry(entry.get(), fd, target);
  }
  if (status && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) {
    status = std::unexpected(util::fileError("write", target, errno));
  }
  if (::close(fd) != 0 && status) {
    status = std::unexpected(util::fileError("close", target, errno));
  }
  if (status && ::rename(temp.c_str(), target.c_str()) != 0) {
    status = std::unexpected(util::fileError("rename", target, errno));
  }
  if (!status) {
    ::unlink(temp.c_str());
  }
  return status;
}

} // namespace

util::Status extractCertArchive(std::string_view archive, const std::string& certDir)
{
  auto opened = openArchive(archive);
  if (!opened) {
    return std::unexpected(opened.error());
  }
  zip_t* zip = opened->get();
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(zip, index, 0);
    if (name == nullptr) {
      return util::fail(zip_strerror(zip));
    }
    const std::string_view entry(name);
    const auto target = targetFor(certDir, entry);
    if (!target) {
      return std::unexpected(target.error());
    }
    // Directory entries are skipped: nothing here ever creates a directory.
    if (entry.back() == '/') {
      continue;
    }
    if (auto status = extractEntry(zip, index, *target); !status) {
      return status;
    }
  }
  return {};
}

} // namespace provisioning
