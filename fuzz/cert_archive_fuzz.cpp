// Fuzzes the certificate archive extraction. Invariant: whatever the archive holds, nothing is
// ever written outside the cert directory.
#include "provisioning/provider_client.hpp"

#include "fuzz_check.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path& sandbox()
{
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "cert-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::abort();
    }
    return fs::path(tmpl);
  }();
  return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // <sandbox>/outer/certs is the cert directory; <sandbox>/outer must hold nothing else after
  // the extraction, and <sandbox> nothing but outer.
  const auto outer = sandbox() / "outer";
  const auto certDir = outer / "certs";
  fs::remove_all(outer);
  fs::create_directories(certDir);
  fs::create_directories(certDir / "sub");

  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  (void)provisioning::extractCertArchive(archive, certDir.string());

  for (const auto& entry : fs::directory_iterator(sandbox())) {
    fuzz::check(entry.path() == outer);
  }
  for (const auto& entry : fs::directory_iterator(outer)) {
    fuzz::check(entry.path() == certDir);
  }
  return 0;
}
