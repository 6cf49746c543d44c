// PENDING: replaced by the naming work.
#include "provisioning/naming.hpp"
namespace provisioning {
bool isGeneratedSubdomainFormat(std::string_view) { return false; }
std::string sanitizeSubdomainBase(std::string_view) { return {}; }
util::Result<std::string> randomSubdomainSuffix(const util::RandomSource&) { return util::fail("not built yet"); }
util::Result<std::string> generateCandidateSubdomain(const util::RandomSource&, std::string_view) { return util::fail("not built yet"); }
} // namespace provisioning
