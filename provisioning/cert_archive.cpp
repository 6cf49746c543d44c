// Unpacking of the provider's certificate archive (declared in provider_client.hpp).
#include "provisioning/provider_client.hpp"

#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/path.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <memory>

namespace provisioning {

namespace {

constexpr std::string_view kPrivateKeyName = "server.key";

// A certificate and its key take a few kilobytes; the limits only stop an archive that would
// fill the disk.
constexpr zip_int64_t kMaxEntries = 32;
constexpr zip_uint64_t kMaxTotalSize = 16 * 1024 * 1024;
constexpr std::string_view kTooManyEntries = "certificate archive has more than 32 entries";
constexpr std::string_view kTooLarge = "certificate archive holds more than 16 MiB uncompressed";

struct ZipCloser
{
  void operator()(zip_t* archive) const
  {
    zip_discard(archive);
  }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser
{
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

// The mode `target` must end up with: an existing file keeps its own, a private key without the
// read bits of group and others; a new private key is readable by its owner only; any other new
// file gets 0644 less the creation mask.
mode_t modeFor(const std::string& target)
{
  const auto slash = target.rfind('/');
  const bool privateKey = std::string_view(target).substr(slash + 1) == kPrivateKeyName;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    return st.st_mode & 07777 & (privateKey ? ~mode_t(S_IRGRP | S_IROTH) : ~mode_t(0));
  }
  return privateKey ? 0600 : 0644 & ~util::creationMask();
}

// Copies the whole content of `entry` to `file`, taking what it writes from `budget`, the bytes
// the archive may still unpack to. A length or CRC-32 mismatch shows as a read error at the end
// of the entry.
util::Status copyEntry(zip_file_t* entry, util::AtomicFile& file, zip_uint64_t& budget)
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
    // The sizes in the archive's directory were checked before; the data may still hold more.
    if (static_cast<zip_uint64_t>(n) > budget) {
      return util::fail(std::string(kTooLarge));
    }
    budget -= static_cast<zip_uint64_t>(n);
    if (auto written = file.write(std::string_view(buffer, static_cast<std::size_t>(n)));
        !written) {
      return written;
    }
  }
}

// Writes entry `index` to an AtomicFile that takes the place of `target` only when the whole
// entry was read and written, so a damaged entry never leaves a file that looks complete.
util::Status extractEntry(zip_t* archive, zip_uint64_t index, const std::string& target,
                          zip_uint64_t& budget)
{
  KELVANE_TRY_ASSIGN(auto file, util::AtomicFile::create(target, modeFor(target)));
  ZipEntry entry(zip_fopen_index(archive, index, 0));
  if (!entry) {
    return util::fail(zip_strerror(archive));
  }
  KELVANE_TRY(copyEntry(entry.get(), file, budget));
  return file.commit();
}

// Refuses an archive past the limits by what its directory declares, before anything is written.
util::Status checkDeclaredSize(zip_t* zip, zip_int64_t count)
{
  if (count > kMaxEntries) {
    return util::fail(std::string(kTooManyEntries));
  }
  zip_uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      return util::fail(zip_strerror(zip));
    }
    const zip_uint64_t size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    if (size > kMaxTotalSize - total) {
      return util::fail(std::string(kTooLarge));
    }
    total += size;
  }
  return {};
}

// A link in place of the cert directory could send the private key anywhere.
util::Status checkCertDirectory(const std::string& certDir)
{
  struct stat st;
  if (::lstat(certDir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return util::fail("refusing cert directory " + certDir + ": it is a symbolic link");
  }
  return {};
}

} // namespace

util::Status extractCertArchive(std::string_view archive, const std::string& certDir)
{
  KELVANE_TRY(checkCertDirectory(certDir));
  KELVANE_TRY_ASSIGN(const auto opened, openArchive(archive));
  zip_t* zip = opened.get();
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  KELVANE_TRY(checkDeclaredSize(zip, count));
  zip_uint64_t budget = kMaxTotalSize;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(zip, index, 0);
    if (name == nullptr) {
      return util::fail(zip_strerror(zip));
    }
    const std::string_view entry(name);
    KELVANE_TRY_ASSIGN(const auto target, targetFor(certDir, entry));
    // Directory entries are skipped: nothing here ever creates a directory.
    if (entry.back() == '/') {
      continue;
    }
    KELVANE_TRY(extractEntry(zip, index, target, budget));
  }
  return {};
}

} // namespace provisioning
