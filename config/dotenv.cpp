// PENDING: replaced by the dotenv loader work.
#include "config/dotenv.hpp"
namespace config {
util::Result<EnvPairs> parseDotenv(std::string_view) { return util::fail("not built yet"); }
util::Status loadDotenv(const std::string&, const util::Environment&) { return util::fail("not built yet"); }
} // namespace config
