// PENDING: replaced by the provider client work.
#include "provisioning/provider_client.hpp"
namespace provisioning {
CheckResult checkDNSRecord(const util::HttpClient&, std::string_view, std::string_view) { return {false, util::Error{"not built yet"}}; }
CheckResult decodeCheckResponse(std::string_view) { return {false, util::Error{"not built yet"}}; }
util::Status requestDNSRecord(const util::HttpClient&, std::string_view, std::string_view, std::string_view) { return util::fail("not built yet"); }
util::Status downloadAndExtractCerts(const util::HttpClient&, std::string_view, const std::string&) { return util::fail("not built yet"); }
util::Status extractCertArchive(std::string_view, const std::string&) { return util::fail("not built yet"); }
} // namespace provisioning
