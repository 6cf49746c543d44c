// Fuzzes the IPv4 test against inet_pton(3): an accepted text always parses as an IPv4 or
// IPv4-mapped IPv6 address other than 0.0.0.0 and 255.255.255.255.
#include "provisioning/address.hpp"
#include "util/text.hpp"

#include "fuzz_check.hpp"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (!provisioning::isValidIPv4(input)) {
    return 0;
  }
  const std::string trimmed(util::trimSpace(input));
  unsigned char v4[4];
  unsigned char v6[16];
  if (::inet_pton(AF_INET, trimmed.c_str(), v4) != 1) {
    fuzz::check(::inet_pton(AF_INET6, trimmed.c_str(), v6) == 1);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    fuzz::check(std::memcmp(v6, kMapped, 12) == 0);
    std::memcpy(v4, v6 + 12, 4);
  }
  const bool zero = v4[0] == 0 && v4[1] == 0 && v4[2] == 0 && v4[3] == 0;
  const bool ones = v4[0] == 255 && v4[1] == 255 && v4[2] == 255 && v4[3] == 255;
  fuzz::check(!zero && !ones);
  return 0;
}
