/*
 * Generates the deployment's random credentials and writes them into .env. The hex and base64 keys
 * are picked out of kEnvKeys at compile time. updateEnvFileWithRandomPasswords draws every hex
 * value, writes each one with its key's override rule, then draws and writes the base64 JWT
 * secret, and finally names five keys on the console. A failed draw or write stops the step, and
 * values already written stay in the file.
 */
#include "config/credentials.hpp"

#include "config/env_file.hpp"
#include "config/env_keys.hpp"
#include "util/base64.hpp"
#include "util/path.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace config {

namespace {

// The credentials are the hex and base64 keys of the table. ELASTIC_PASSWORD and
// POSTGRES_PASSWORD keep a stored value there: the data already on disk was created with them.
constexpr std::size_t countOf(EnvValue value)
{
  std::size_t n = 0;
  for (const auto& key : kEnvKeys) {
    n += key.value == value ? 1 : 0;
  }
  return n;
}

// The keys keep the table order, so index i of the drawn values belongs to kHexCredentials[i].
constexpr std::array<EnvKey, countOf(EnvValue::hex)> kHexCredentials = [] {
  std::array<EnvKey, countOf(EnvValue::hex)> hex{};
  std::size_t i = 0;
  for (const auto& key : kEnvKeys) {
    if (key.value == EnvValue::hex) {
      hex[i++] = key;
    }
  }
  return hex;
}();

// The assert guarantees that the loop below finds the key, so the trailing EnvKey{} is never
// returned.
static_assert(countOf(EnvValue::base64) == 1);
constexpr EnvKey kJwt = [] {
  for (const auto& key : kEnvKeys) {
    if (key.value == EnvValue::base64) {
      return key;
    }
  }
  return EnvKey{};
}();

// The console names only these five keys, not every key written.
constexpr std::array<std::string_view, 5> kAnnouncedKeys = {
    "ELASTIC_PASSWORD", "POSTGRES_PASSWORD", "MINIO_ACCESS_KEY", "MINIO_SECRET_KEY", kJwt.name};

// All seven values are drawn before the first write, so a failing source leaves .env untouched.
util::Result<std::array<std::string, kHexCredentials.size()>>
drawHexCredentials(const util::RandomSource& random)
{
  std::array<std::string, kHexCredentials.size()> values;
  for (std::size_t i = 0; i < kHexCredentials.size(); ++i) {
    KELVANE_TRY_ASSIGN(values[i], generateRandomPassword(random, kHexCredentials[i].length));
  }
  return values;
}

} // namespace

util::Result<std::string> generateUUIDv4(const util::RandomSource& random)
{
  std::array<std::uint8_t, 16> bytes{};
  KELVANE_TRY(random(bytes));
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits: 32 digits and 4
    // dashes, 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

util::Result<std::string> generateRandomPassword(const util::RandomSource& random,
                                                 std::size_t length)
{
  std::string passwordBuilder;
  // Each UUID adds 32 hex digits. Length 40 takes two UUIDs (64 digits), which the resize cuts to
  // 40. Length 0 draws nothing and returns an empty string.
  while (passwordBuilder.size() < length) {
    KELVANE_TRY_ASSIGN(const auto uuid, generateUUIDv4(random));
    for (const char c : uuid) {
      if (c != '-') {
        passwordBuilder += c;
      }
    }
  }
  passwordBuilder.resize(length);
  return passwordBuilder;
}

util::Result<std::string> generateBase64String(const util::RandomSource& random)
{
  std::array<std::uint8_t, 64> randomBytes{};
  KELVANE_TRY(random(randomBytes));
  // 64 bytes are 21 full groups of 3 plus 1 byte, so the result is 22 blocks of 4: 88 characters
  // ending in "==".
  return util::base64Encode(randomBytes);
}

util::StepResult<> updateEnvFileWithRandomPasswords(util::Console& console,
                                                    const util::RandomSource& random,
                                                    const std::string& baseDir)
{
  // A failure here happens before any write, so .env is left unchanged.
  auto values = drawHexCredentials(random);
  if (!values) {
    console.out << "Failed to generate random password: " << values.error().message << "\n";
    return util::stop();
  }
  for (std::size_t i = 0; i < kHexCredentials.size(); ++i) {
    const auto& credential = kHexCredentials[i];
    if (auto r = updateEnvFileOrStop(console, baseDir, credential.name, (*values)[i],
                                     credential.override);
        !r) {
      return r;
    }
  }

  // The secret is drawn only after all hex writes have succeeded, so a failure here leaves those
  // values in .env.
  auto jwtSecret = generateBase64String(random);
  if (!jwtSecret) {
    console.out << "Failed to generate random bytes: " << jwtSecret.error().message << "\n";
    return util::stop();
  }
  if (auto r = updateEnvFileOrStop(console, baseDir, kJwt.name, *jwtSecret, kJwt.override); !r) {
    return r;
  }

  const auto envFilePath = util::joinPath(baseDir, ".env");
  console.out << "Generated passwords:\n";
  for (const auto key : kAnnouncedKeys) {
    console.out << "  " << key << ": stored in " << envFilePath << "\n";
  }
  return {};
}

} // namespace config
