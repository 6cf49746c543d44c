// PENDING: replaced by the test-flavour work.
#include "config/test_mode.hpp"
namespace config {
std::string rewriteKelvaneImageTagToTest(std::string_view in) { return std::string(in); }
std::string rewriteWUDTagIncludeToTest(std::string_view in) { return std::string(in); }
util::Status rewriteComposeForTest(const std::string&) { return util::fail("not built yet"); }
util::Status enableTestMode(const std::string&) { return util::fail("not built yet"); }
} // namespace config
