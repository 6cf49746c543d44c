#pragma once

#include "provisioning/address.hpp"
#include "util/step.hpp"
#include "util/system.hpp"

#include <string>
#include <string_view>

namespace provisioning {

struct ProviderSettings
{
  std::string_view providerDomain;
  std::string_view defaultApiUrl;
  EchoUrls ipEchoUrls;
};

// Step level: agrees a DNS label with the provider, has the record created when it is new and
// installs the certificate archive into <baseDir>/certs. Returns the agreed label (lower case).
util::StepResult<std::string> issueCertAndDNSWithProvider(util::System& sys,
                                                          const ProviderSettings& settings,
                                                          const std::string& baseDir,
                                                          std::string subdomain);

// Step level: stops the run when certs/server.crt or certs/server.key is missing.
util::StepResult<> checkCertsExistOrExit(util::Console& console, const std::string& baseDir);

} // namespace provisioning
