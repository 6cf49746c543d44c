// PENDING: replaced by the bundle work.
#include "config/bundle.hpp"
namespace config {
util::Status createDirectoryStructure(const std::string&) { return util::fail("not built yet"); }
} // namespace config
