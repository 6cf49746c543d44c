#include "util/base64.hpp"

#include <algorithm>

namespace util {

// Written by hand: none of the libraries we link (libcurl, libzip, utf8proc) offers a public
// Base64 encoder, and the encoder is a few lines.
std::string base64Encode(std::span<const std::uint8_t> bytes)
{
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (n > 1) {
      group |= std::uint32_t{bytes[i + 1]} << 8;
    }
    if (n > 2) {
      group |= bytes[i + 2];
    }
    out += kAlphabet[(group >> 18) & 0x3f];
    out += kAlphabet[(group >> 12) & 0x3f];
    out += n > 1 ? kAlphabet[(group >> 6) & 0x3f] : '=';
    out += n > 2 ? kAlphabet[group & 0x3f] : '=';
  }
  return out;
}

} // namespace util
