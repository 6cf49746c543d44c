// PENDING: replaced by the credentials work.
#include "config/credentials.hpp"
namespace config {
util::Result<std::string> generateUUIDv4(const util::RandomSource&) { return util::fail("not built yet"); }
util::Result<std::string> generateRandomPassword(const util::RandomSource&, std::size_t) { return util::fail("not built yet"); }
util::Result<std::string> generateBase64String(const util::RandomSource&) { return util::fail("not built yet"); }
util::StepResult<> updateEnvFileWithRandomPasswords(util::Console&, const util::RandomSource&, const std::string&) { return util::stop(); }
} // namespace config
