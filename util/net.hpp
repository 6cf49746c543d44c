#pragma once

#include "util/error.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace util {

// One address entry of a network interface. `ip` holds 4 or 16 bytes for an IP entry and is
// empty for entries of other families (link layer and the like).
struct InterfaceAddress
{
  std::string interface;
  std::vector<std::uint8_t> ip;
};

// Lists the address entries of every interface, in the order the system gives them.
using InterfaceLister = std::function<Result<std::vector<InterfaceAddress>>()>;

// Resolves a host name to its addresses in text form, in the resolver's order.
using HostLookup = std::function<Result<std::vector<std::string>>(const std::string& host)>;

// getifaddrs(3) and getaddrinfo(3).
InterfaceLister systemInterfaces();
HostLookup systemHostLookup();

} // namespace util
