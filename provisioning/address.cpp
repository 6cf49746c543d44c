// PENDING: replaced by the address discovery work.
#include "provisioning/address.hpp"
namespace provisioning {
util::Result<std::vector<std::string>> getLocalIPv4s(const util::InterfaceLister&) { return util::fail("not built yet"); }
util::Result<std::string> getPublicIPv4(const util::HttpClient&, const EchoUrls&) { return util::fail("not built yet"); }
bool isValidIPv4(std::string_view) { return false; }
util::Result<std::string> selectIPInteractively(util::System&, const EchoUrls&) { return util::fail("not built yet"); }
} // namespace provisioning
