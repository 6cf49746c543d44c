#pragma once

#include "util/error.hpp"
#include "util/http.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace provisioning {

// The provider's verdict on a label. `exists` true always comes with the informative error
// "DNS record conflict: " and the provider's error text; `exists` false with an error means the
// check failed.
struct CheckResult
{
  bool exists = false;
  std::optional<util::Error> error;
};

// GET <providerURL>/check-dns?name=<name, percent-encoded>.
CheckResult checkDNSRecord(const util::HttpClient& http, std::string_view providerURL,
                           std::string_view name);

// Decodes a check body and turns its "statusCode" into the verdict (pure).
CheckResult decodeCheckResponse(std::string_view body);

// POST <providerURL>/request-dns with {"ip":..,"name":..}.
util::Status requestDNSRecord(const util::HttpClient& http, std::string_view providerURL,
                              std::string_view name, std::string_view ip);

// GET <providerURL>/download-cert and unpacks the zip archive into `certDir`, refusing every
// entry that would land outside it.
util::Status downloadAndExtractCerts(const util::HttpClient& http, std::string_view providerURL,
                                     const std::string& certDir);

// Unpacks the zip archive in `archive` into `certDir` (the second half of the download). Refuses,
// before anything is written, a `certDir` that is a symbolic link and an archive of more than 32
// entries or more than 16 MiB uncompressed by its directory; an entry whose data holds more than
// its directory declared stops at the same size limit. Every file is written through a
// util::AtomicFile: a new "server.key" gets mode 0600, any other new file 0644 less the umask;
// an existing file keeps its mode ("server.key" less the read bits of group and others).
util::Status extractCertArchive(std::string_view archive, const std::string& certDir);

} // namespace provisioning
