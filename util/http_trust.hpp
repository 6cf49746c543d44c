#pragma once

// The trust store of the libcurl client (util/http_curl.cpp), loaded once and handed to every
// TLS connection. Only that file uses it.

#include "util/error.hpp"

#include <memory>
#include <optional>
#include <string>

namespace util::http_trust {

// Where the CAs to trust come from: the system's (libcurl's built-in CA file and directory)
// and, added to them, the file and directory named by SSL_CERT_FILE and SSL_CERT_DIR.
struct TrustSources
{
  std::optional<std::string> file; // SSL_CERT_FILE when set and not empty
  std::optional<std::string> dir;  // SSL_CERT_DIR when set and not empty

  bool operator==(const TrustSources&) const = default;
};

// SSL_CERT_FILE and SSL_CERT_DIR as the environment holds them now.
TrustSources trustSourcesFromEnvironment();

struct StoreDeleter
{
  void operator()(void* store) const;
};

// A loaded X509_STORE (OpenSSL), typed loosely to keep OpenSSL out of the header.
using Store = std::unique_ptr<void, StoreDeleter>;

// Whether the TLS library of libcurl is the OpenSSL this program is linked with, so that a
// store made here may be handed to libcurl's TLS contexts.
bool sharedStoreSupported();

// Loads libcurl's built-in CA file and directory (`systemFile`, `systemDir`, either may be
// absent) and `sources` into one store, with the verification flags libcurl itself sets.
// Returns libcurl's own wording when a file or directory cannot be used: "error setting
// certificate file: %s", "error setting certificate path: %s".
Result<Store> loadStore(const TrustSources& sources, const std::optional<std::string>& systemFile,
                        const std::optional<std::string>& systemDir);

// Makes `sslContext` (an SSL_CTX of libcurl) verify against `store`.
void useStore(void* sslContext, const Store& store);

} // namespace util::http_trust
