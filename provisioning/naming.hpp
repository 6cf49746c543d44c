#pragma once

#include "util/error.hpp"
#include "util/random.hpp"

#include <string>
#include <string_view>

namespace provisioning {

// A base, "-", two letters a-z and two digits, after lower-casing and trimming.
bool isGeneratedSubdomainFormat(std::string_view name);

// Only a-z, 0-9 and single inner hyphens remain; may be empty.
std::string sanitizeSubdomainBase(std::string_view input);

// Two uniform letters and two uniform digits.
util::Result<std::string> randomSubdomainSuffix(const util::RandomSource& random);

// The sanitized `base`, "-" and a fresh suffix; fails with
// "cannot generate DNS name from empty base".
util::Result<std::string> generateCandidateSubdomain(const util::RandomSource& random,
                                                     std::string_view base);

} // namespace provisioning
