#include "util/random.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#if defined(__APPLE__)
#include <sys/random.h>
#endif

namespace util {

RandomSource systemRandom()
{
  return [](std::span<std::uint8_t> buffer) -> Status {
    // getentropy(3) hands out at most 256 bytes per call.
    constexpr std::size_t kMaxChunk = 256;
    while (!buffer.empty()) {
      const std::size_t n = std::min(buffer.size(), kMaxChunk);
      if (::getentropy(buffer.data(), n) != 0) {
        return fail(errnoText(errno));
      }
      buffer = buffer.subspan(n);
    }
    return {};
  };
}

Result<std::uint32_t> uniformBelow(const RandomSource& random, std::uint32_t bound)
{
  // Values at or above `limit` would make the low residues more likely; draw again instead.
  const std::uint32_t limit =
      std::numeric_limits<std::uint32_t>::max() - std::numeric_limits<std::uint32_t>::max() % bound;
  for (;;) {
    std::uint8_t bytes[4];
    KELVANE_TRY(random(bytes));
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16)
                                | (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    if (value < limit) {
      return value % bound;
    }
  }
}

} // namespace util
