#include "zip_fixture.hpp"

#include <zip.h>

#include <cstdio>
#include <cstdlib>

namespace testing_zip {

namespace {

[[noreturn]] void die(const char* what, zip_error_t* error)
{
  std::fprintf(stderr, "zip fixture: %s: %s\n", what, zip_error_strerror(error));
  std::abort();
}

std::string readAll(zip_source_t* source)
{
  zip_source_open(source);
  zip_source_seek(source, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(source);
  zip_source_seek(source, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(source, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(source);
  return bytes;
}

} // namespace

std::string buildZip(const std::vector<ZipMember>& members, Compression compression)
{
  if (members.empty()) {
    // libzip deletes an archive that ends up empty instead of writing one: spell out the
    // end-of-central-directory record that makes up an empty archive.
    return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) {
    die("buffer", &error);
  }
  // Keep the buffer alive after zip_close so the finished archive can be read back from it.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    die("open", &error);
  }
  for (const auto& member : members) {
    zip_int64_t index;
    if (!member.name.empty() && member.name.back() == '/') {
      index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* data =
          zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
      index = zip_file_add(archive, member.name.c_str(), data, ZIP_FL_ENC_UTF_8);
      if (index >= 0 && compression == Compression::stored) {
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
      }
    }
    if (index < 0) {
      die(member.name.c_str(), zip_get_error(archive));
    }
  }
  if (zip_close(archive) != 0) {
    die("close", zip_get_error(archive));
  }
  std::string bytes = readAll(buffer);
  zip_source_free(buffer);
  return bytes;
}

} // namespace testing_zip
