#pragma once

#include "util/error.hpp"
#include "util/random.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace provisioning {

// The letters and digits after the last hyphen of a generated label.
inline constexpr std::size_t kSuffixLength = 4;

// A base, "-", two letters a-z and two digits, after lower-casing and trimming.
bool isGeneratedSubdomainFormat(std::string_view name);

// A DNS label as the provider domain takes it: 1 to 63 characters of a-z, 0-9 and "-", neither
// first nor last a hyphen.
bool isDnsLabel(std::string_view name);

// Only a-z, 0-9 and single inner hyphens remain; may be empty.
std::string sanitizeSubdomainBase(std::string_view input);

// Two uniform letters and two uniform digits.
util::Result<std::string> randomSubdomainSuffix(const util::RandomSource& random);

// The sanitized `base`, "-" and a fresh suffix; fails with
// "cannot generate DNS name from empty base".
util::Result<std::string> generateCandidateSubdomain(const util::RandomSource& random,
                                                     std::string_view base);

} // namespace provisioning
