#pragma once

#include "util/console.hpp"
#include "util/error.hpp"
#include "util/random.hpp"
#include "util/step.hpp"

#include <cstddef>
#include <string>

namespace config {

// A random version-4 UUID in its 36-character lower-case text form.
util::Result<std::string> generateUUIDv4(const util::RandomSource& random);

// `length` lower-case hexadecimal characters cut from the dash-less forms of fresh UUIDs.
util::Result<std::string> generateRandomPassword(const util::RandomSource& random,
                                                 std::size_t length);

// Standard padded Base64 of 64 random bytes: 88 characters.
util::Result<std::string> generateBase64String(const util::RandomSource& random);

// Step level: draws the deployment's eight credentials into the .env of `baseDir` and names the
// keys (never the values) on the console.
util::StepResult<> updateEnvFileWithRandomPasswords(util::Console& console,
                                                    const util::RandomSource& random,
                                                    const std::string& baseDir);

} // namespace config
