// PENDING: replaced by the name negotiation work.
#include "provisioning/negotiation.hpp"
namespace provisioning {
util::StepResult<std::string> issueCertAndDNSWithProvider(util::System&, const ProviderSettings&, const std::string&, std::string) { return util::stop(); }
util::StepResult<> checkCertsExistOrExit(util::Console&, const std::string&) { return util::stop(); }
} // namespace provisioning
