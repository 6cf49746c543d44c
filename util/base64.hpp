#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace util {

// `bytes` in the standard Base64 alphabet (RFC 4648, section 4), padded with "=" to a multiple
// of four characters.
std::string base64Encode(std::span<const std::uint8_t> bytes);

} // namespace util
