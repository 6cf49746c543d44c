/*
 * Wraps two system queries as callable objects. systemInterfaces lists every address entry of
 * every interface through getifaddrs, reducing each socket address to its raw address bytes;
 * systemHostLookup resolves a name through getaddrinfo and returns each distinct IPv4 or IPv6
 * address as text. Each lambda frees the system's list before returning, and a failure names the
 * call or host with the system's reason.
 */
#include "util/net.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace util {

namespace {

// Copies the address bytes in network order out of the system's structure; a null address or a
// family other than IPv4 and IPv6 gives an empty vector.
std::vector<std::uint8_t> ipBytes(const sockaddr* address)
{
  if (address == nullptr) {
    return {};
  }
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
    return {bytes, bytes + 4};
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
    return {bytes, bytes + 16};
  }
  return {};
}

std::string addressText(const sockaddr* address)
{
  char text[INET6_ADDRSTRLEN] = {};
  // Any family other than AF_INET is read as IPv6, so only those two families may be passed; the
  // look-up filters them out before calling.
  const void* raw =
      address->sa_family == AF_INET
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  if (::inet_ntop(address->sa_family, raw, text, sizeof text) == nullptr) {
    return {};
  }
  return text;
}

} // namespace

InterfaceLister systemInterfaces()
{
  return []() -> Result<std::vector<InterfaceAddress>> {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
      return fail("getifaddrs: " + errnoText(errno));
    }
    std::vector<InterfaceAddress> out;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      out.push_back({entry->ifa_name ? entry->ifa_name : "", ipBytes(entry->ifa_addr)});
    }
    ::freeifaddrs(list);
    return out;
  };
}

HostLookup systemHostLookup()
{
  return [](const std::string& host) -> Result<std::vector<std::string>> {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, or the resolver lists every address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
      // EAI_SYSTEM means the reason is in errno rather than in the resolver's own code.
      const std::string cause = rc == EAI_SYSTEM ? errnoText(errno) : ::gai_strerror(rc);
      return fail("lookup " + host + ": " + cause);
    }
    std::vector<std::string> out;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_addr == nullptr
          || (entry->ai_family != AF_INET && entry->ai_family != AF_INET6)) {
        continue;
      }
      std::string text = addressText(entry->ai_addr);
      // An address that fails to convert is skipped, and one already listed is not added again, so
      // each keeps its first position.
      if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) {
        out.push_back(std::move(text));
      }
    }
    ::freeaddrinfo(list);
    return out;
  };
}

} // namespace util
