#pragma once

#include "config/install_type.hpp"
#include "util/step.hpp"
#include "util/system.hpp"

#include <string>
#include <string_view>

namespace engine {

// Step level: changes into `baseDir`, then runs `docker compose pull` and
// `docker compose up -d --build`.
util::StepResult<> runDockerCompose(util::System& sys, const std::string& baseDir);

// Polls `apiURL` once a second for at most 120 seconds, until it answers 200.
void waitForAPIToBeAvailable(util::System& sys, const std::string& apiURL);

// "https://<domain>.<providerDomain>" for a private network, "http://127.0.0.1:8080" otherwise.
std::string apiURLFor(config::InstallType installType, std::string_view domain,
                      std::string_view providerDomain);

// Step level, named after its step in the run sequence; it opens no browser: waits for the
// server, prints where to reach it and the hint, then waits for Enter.
void openAPIURLInBrowser(util::System& sys, config::InstallType installType,
                         std::string_view domain, std::string_view providerDomain,
                         std::string_view helpUrl);

} // namespace engine
