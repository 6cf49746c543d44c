#pragma once

#include "util/error.hpp"
#include "util/system.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace provisioning {

using EchoUrls = std::array<std::string_view, 3>;

// The dotted-decimal IPv4 addresses of every interface, loopback skipped, IPv4-mapped reduced.
util::Result<std::vector<std::string>> getLocalIPv4s(const util::InterfaceLister& interfaces);

// Asks the echo services in order (3 seconds each) for this host's public IPv4 address.
util::Result<std::string> getPublicIPv4(const util::HttpClient& http, const EchoUrls& urls);

// An IPv4 address (or IPv4-mapped IPv6) other than 0.0.0.0 and 255.255.255.255.
bool isValidIPv4(std::string_view s);

// The only candidate address, or the administrator's choice from a numbered menu.
util::Result<std::string> selectIPInteractively(util::System& sys, const EchoUrls& urls);

} // namespace provisioning
