#include "provisioning/address.hpp"

#include "util/console_io.hpp"
#include "util/text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

namespace provisioning {

namespace {

using Ipv4 = std::array<std::uint8_t, 4>;

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The IPv4 address inside `ip` (4 bytes, or 16 in the IPv4-mapped form); nullopt otherwise.
std::optional<Ipv4> asIpv4(const std::uint8_t* ip, std::size_t size)
{
  if (size == 4) {
    return Ipv4{ip[0], ip[1], ip[2], ip[3]};
  }
  if (size == 16 && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), ip)) {
    return Ipv4{ip[12], ip[13], ip[14], ip[15]};
  }
  return std::nullopt;
}

std::string dotted(const Ipv4& ip)
{
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "."
         + std::to_string(ip[3]);
}

// Strict dotted decimal: four fields of 1 to 3 digits, each 0 to 255, no leading zeros.
// inet_pton(AF_INET) differs between C libraries on leading zeros, so the rule is spelt out.
std::optional<Ipv4> parseDotted(std::string_view s)
{
  Ipv4 out{};
  for (std::size_t field = 0; field < 4; ++field) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(s[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && s[0] == '0')) {
      return std::nullopt;
    }
    out[field] = static_cast<std::uint8_t>(value);
    s.remove_prefix(digits);
    if (field < 3) {
      if (s.empty() || s.front() != '.') {
        return std::nullopt;
      }
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) {
    return std::nullopt;
  }
  return out;
}

std::optional<Ipv4> parseIpv4(std::string_view s)
{
  if (s.find(':') == std::string_view::npos) {
    return parseDotted(s);
  }
  // inet_pton reads a C string: an embedded NUL would hide the rest of the text.
  if (s.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  in6_addr address;
  if (::inet_pton(AF_INET6, std::string(s).c_str(), &address) != 1) {
    return std::nullopt;
  }
  return asIpv4(reinterpret_cast<const std::uint8_t*>(&address), 16);
}

struct MenuEntry
{
  std::string address;
  std::string_view label;
};

std::vector<MenuEntry> buildMenu(const std::optional<std::string>& publicIp,
                                 const std::vector<std::string>& localIps)
{
  std::vector<MenuEntry> menu;
  const auto seen = [&menu](const std::string& ip) {
    return std::any_of(menu.begin(), menu.end(), [&ip](const auto& e) { return e.address == ip; });
  };
  if (publicIp && isValidIPv4(*publicIp)) {
    menu.push_back({*publicIp, "  (public)"});
  }
  for (const auto& ip : localIps) {
    if (isValidIPv4(ip) && !seen(ip)) {
      menu.push_back({ip, "  (local)"});
    }
  }
  return menu;
}

} // namespace

util::Result<std::vector<std::string>> getLocalIPv4s(const util::InterfaceLister& interfaces)
{
  KELVANE_TRY_ASSIGN(const auto listed, interfaces());
  std::vector<std::string> out;
  for (const auto& entry : listed) {
    const auto ip = asIpv4(entry.ip.data(), entry.ip.size());
    // A mapped 127.x address is loopback as much as the plain one; ::1 is not IPv4 at all and
    // falls out with the other IPv6 addresses.
    if (ip && (*ip)[0] != 127) {
      out.push_back(dotted(*ip));
    }
  }
  return out;
}

util::Result<std::string> getPublicIPv4(const util::HttpClient& http, const EchoUrls& urls)
{
  for (const auto url : urls) {
    util::HttpRequest request;
    request.url = std::string(url);
    request.headers = {"User-Agent: kelvane-installer/1.0"};
    request.timeout = std::chrono::milliseconds(3000);
    const auto response = http(request);
    // A body cut short still counts: what arrived may well be the whole address.
    if (!response || response->status >= 400) {
      continue;
    }
    const auto text = util::trimSpace(response->body);
    if (isValidIPv4(text)) {
      return std::string(text);
    }
  }
  return util::fail("unable to determine public IPv4 from external services");
}

bool isValidIPv4(std::string_view s)
{
  const auto ip = parseIpv4(util::trimSpace(s));
  if (!ip) {
    return false;
  }
  const bool zero = *ip == Ipv4{0, 0, 0, 0};
  const bool broadcast = *ip == Ipv4{255, 255, 255, 255};
  return !zero && !broadcast;
}

util::Result<std::string> selectIPInteractively(util::System& sys, const EchoUrls& urls)
{
  const auto local = getLocalIPv4s(sys.interfaces);
  const auto publicIp = getPublicIPv4(sys.http, urls);
  const auto menu = buildMenu(publicIp ? std::optional(*publicIp) : std::nullopt,
                              local ? *local : std::vector<std::string>{});
  if (menu.empty()) {
    return util::fail("could not detect any IPv4 address; set SERVER_IP in .env and retry");
  }
  if (menu.size() == 1) {
    return menu.front().address;
  }
  auto& out = sys.console.out;
  out << "Multiple IP addresses found:\n";
  for (std::size_t i = 0; i < menu.size(); ++i) {
    // The public address is the echo service's own text.
    out << "  " << (i + 1) << ") " << util::printableText(menu[i].address) << menu[i].label << "\n";
  }
  out << "Select interface / IP address to be used for DNS: " << std::flush;
  const auto choice = util::scanNumber(sys.console.in);
  if (!choice || *choice < 1 || static_cast<std::size_t>(*choice) > menu.size()) {
    return util::fail("invalid selection");
  }
  return menu[static_cast<std::size_t>(*choice) - 1].address;
}

} // namespace provisioning
