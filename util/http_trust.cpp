#include "util/http_trust.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <string_view>

namespace util::http_trust {

namespace {

std::optional<std::string> nonEmptyVariable(const char* name)
{
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

} // namespace

TrustSources trustSourcesFromEnvironment()
{
  return {nonEmptyVariable("SSL_CERT_FILE"), nonEmptyVariable("SSL_CERT_DIR")};
}

void StoreDeleter::operator()(void* store) const
{
  X509_STORE_free(static_cast<X509_STORE*>(store));
}

bool sharedStoreSupported()
{
  // A store belongs to one copy of the library: libcurl built on another TLS library (or on
  // another OpenSSL release than the one linked here) keeps loading its CAs itself.
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || info->ssl_version == nullptr) {
    return false;
  }
  const unsigned long version = OpenSSL_version_num();
  const std::string ours = "OpenSSL/" + std::to_string(version >> 28) + "."
                           + std::to_string((version >> 20) & 0xff) + ".";
  return std::string_view(info->ssl_version).starts_with(ours);
}

Result<Store> loadStore(const TrustSources& sources, const std::optional<std::string>& systemFile,
                        const std::optional<std::string>& systemDir)
{
  Store store(X509_STORE_new());
  if (!store) {
    return fail("failed to create a certificate store");
  }
  auto* raw = static_cast<X509_STORE*>(store.get());
  // As libcurl does: SSL_CERT_FILE takes the place of the built-in file and SSL_CERT_DIR that
  // of the built-in directory. On the usual systems each of the two holds every system root,
  // so a variable adds its CAs to the system's.
  const auto& file = sources.file ? sources.file : systemFile;
  const auto& dir = sources.dir ? sources.dir : systemDir;
  Status loaded;
  if (file && X509_STORE_load_locations(raw, file->c_str(), nullptr) != 1) {
    loaded = fail("error setting certificate file: " + *file);
  } else if (dir && X509_STORE_load_locations(raw, nullptr, dir->c_str()) != 1) {
    loaded = fail("error setting certificate path: " + *dir);
  } else if (!file && !dir && X509_STORE_set_default_paths(raw) != 1) {
    loaded = fail("failed to load the default certificate locations");
  }
  // A failed load leaves its reasons queued, where libcurl would take them for its own.
  ERR_clear_error();
  KELVANE_TRY(loaded);
  X509_STORE_set_flags(raw, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

void useStore(void* sslContext, const Store& store)
{
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(store.get()));
}

} // namespace util::http_trust
