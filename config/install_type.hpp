#pragma once

namespace config {

// The two kinds of install: everything on the loopback address for one user, or a server
// reached over HTTPS under a DNS name of the provider domain.
enum class InstallType { local, privateNetwork };

} // namespace config
