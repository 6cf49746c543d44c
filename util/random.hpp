#pragma once

#include "util/error.hpp"

#include <cstdint>
#include <functional>
#include <span>

namespace util {

// Fills its buffer with bytes from a cryptographic source, or returns the source's error.
using RandomSource = std::function<Status(std::span<std::uint8_t>)>;

// The operating system's cryptographic source (getentropy(3), available on Linux and macOS).
RandomSource systemRandom();

// A number drawn uniformly from [0, `bound`) by rejection sampling, so no value is favoured.
// `bound` must be positive. Returns the source's error unchanged.
Result<std::uint32_t> uniformBelow(const RandomSource& random, std::uint32_t bound);

} // namespace util
