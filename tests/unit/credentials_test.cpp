/*
 * Tests the credential generators and the .env password update by injecting random sources. A
 * constant fill and a counting source make the output exactly predictable. A source that fails
 * after a set number of calls drives the error paths, and real system draws are checked only for
 * their shape. The fixture runs updateEnvFileWithRandomPasswords in a temp directory with a
 * Console over string streams. It then reads .env back as ordered pairs and as a map, so tests can
 * check key order, lengths, what survives a rerun and that no value reaches the console.
 */
#include "config/credentials.hpp"

#include "fs_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fs_fixture::readFile;
using fs_fixture::writeFile;

// A source that hands out every byte as the same `value`.
util::RandomSource constantBytes(std::uint8_t value)
{
  // The buffer size does not matter here: every byte of whatever span the generator asks for gets
  // `value`.
  return [value](std::span<std::uint8_t> buffer) -> util::Status {
    std::fill(buffer.begin(), buffer.end(), value);
    return {};
  };
}

// A source that counts 0, 1, 2, ... across all its calls.
util::RandomSource countingBytes()
{
  // The counter sits behind a shared_ptr, so every copy of the source advances one count. Being a
  // uint8_t, it wraps from 255 back to 0.
  auto next = std::make_shared<std::uint8_t>(0);
  return [next](std::span<std::uint8_t> buffer) -> util::Status {
    for (auto& b : buffer) {
      b = (*next)++;
    }
    return {};
  };
}

// The system's source for the first `good` calls, then a failure with `message`.
util::RandomSource failingAfter(int good, std::string message)
{
  auto calls = std::make_shared<int>(0);
  return [calls, good, message, real = util::systemRandom()](std::span<std::uint8_t> buffer) {
    // The comparison sees the value before the increment. With good = 7, calls 0 to 6 draw real
    // bytes and the eighth call fails; with good = 0, the first call fails.
    return (*calls)++ < good ? real(buffer) : util::Status(util::fail(message));
  };
}

bool isLowerHex(const std::string& s)
{
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(GenerateUUIDv4Test, SetsVersionAndVariantBitsInCanonicalForm)
{
  struct Case
  {
    std::uint8_t fill;
    const char* expected;
  };
  // Version and variant bits are forced over the random bytes. With all bytes 0xff, byte 6 becomes
  // 0x4f and byte 8 becomes 0xbf, giving "4fff" and "bfff"; with all bytes 0x00 they become 0x40
  // and 0x80.
  for (const auto& c : {Case{0x00, "00000000-0000-4000-8000-000000000000"},
                        Case{0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"}}) {
    EXPECT_EQ(config::generateUUIDv4(constantBytes(c.fill)).value(), c.expected);
  }
  // Bytes 0..15 in order show the layout: byte 6 (0x06) becomes 0x46, byte 8 (0x08) becomes 0x88,
  // and the dashes fall after bytes 3, 5, 7 and 9.
  EXPECT_EQ(config::generateUUIDv4(countingBytes()).value(),
            "00010203-0405-4607-8809-0a0b0c0d0e0f");
}

TEST(GenerateUUIDv4Test, PassesTheSourceErrorOn)
{
  const auto r = config::generateUUIDv4(failingAfter(0, "entropy gone"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "entropy gone");
}

TEST(GenerateRandomPasswordTest, ConcatenatesDashlessUUIDsCutToLength)
{
  // Two UUIDs from a counting source: bytes 0..15, then 16..31.
  const std::string first = "000102030405460788090a0b0c0d0e0f";
  const std::string second = "101112131415461798191a1b1c1d1e1f";
  // A fresh counting source is made per length, so each starts at 0. Lengths 33, 40 and 64 reach
  // into the second UUID, and 64 uses both whole.
  for (const std::size_t length : {1u, 16u, 20u, 32u, 33u, 40u, 64u}) {
    EXPECT_EQ(config::generateRandomPassword(countingBytes(), length).value(),
              (first + second).substr(0, length))
        << "length " << length;
  }
}

TEST(GenerateRandomPasswordTest, RealDrawsHaveTheShapeOfTheirLength)
{
  const auto random = util::systemRandom();
  for (int round = 0; round < 50; ++round) {
    for (const std::size_t length : {16u, 20u, 40u}) {
      const auto p = config::generateRandomPassword(random, length).value();
      ASSERT_EQ(p.size(), length);
      ASSERT_TRUE(isLowerHex(p)) << p;
      // Without dashes, the version nibble sits at index 12 and the variant nibble at index 16.
      // Index 16 exists only from length 17 on and must be 8, 9, a or b.
      ASSERT_EQ(p[12], '4') << p;
      if (length >= 17) {
        ASSERT_NE(std::string("89ab").find(p[16]), std::string::npos) << p;
      }
      if (length == 40) {
        ASSERT_EQ(p.substr(32).find('-'), std::string::npos) << p;
      }
    }
  }
}

TEST(GenerateBase64StringTest, EncodesSixtyFourBytesToEightyEightCharacters)
{
  // 64 bytes make 21 full groups of three plus one byte left over, so 84 + 4 = 88 characters
  // ending in "==". For 0xff, that last byte gives '/' from its top six bits and 'w' from its low
  // two bits padded with four zeros.
  EXPECT_EQ(config::generateBase64String(constantBytes(0)).value(), std::string(86, 'A') + "==");
  EXPECT_EQ(config::generateBase64String(constantBytes(0xff)).value(),
            std::string(85, '/') + "w==");
  const auto random = util::systemRandom();
  for (int round = 0; round < 50; ++round) {
    const auto s = config::generateBase64String(random).value();
    ASSERT_EQ(s.size(), 88u);
    ASSERT_TRUE(s.ends_with("==")) << s;
    // The character before the padding holds two data bits followed by four zero bits, so it can
    // only be A, Q, g or w.
    ASSERT_NE(std::string("AQgw").find(s[85]), std::string::npos) << s;
  }
}

TEST(GenerateBase64StringTest, PassesTheSourceErrorOn)
{
  const auto r = config::generateBase64String(failingAfter(0, "no entropy"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no entropy");
}

const std::vector<std::string> kKeysInOrder = {
    "JHIPSTER_REGISTRY_PASSWORD", "ELASTIC_PASSWORD", "POSTGRES_PASSWORD", "RABBITMQ_PASSWORD",
    "MINIO_ROOT_PASSWORD",        "MINIO_ACCESS_KEY", "MINIO_SECRET_KEY",  "JWT_BASE64_SECRET"};

class UpdateEnvFileWithRandomPasswordsTest : public fs_fixture::TempDirTest
{
protected:
  util::StepResult<> run(const util::RandomSource& random, const std::string& baseDir = {})
  {
    out_.str("");
    util::Console console{in_, out_};
    return config::updateEnvFileWithRandomPasswords(console, random,
                                                    baseDir.empty() ? dir_ : baseDir);
  }

  // The .env settings in file order.
  std::vector<std::pair<std::string, std::string>> settings() const
  {
    std::vector<std::pair<std::string, std::string>> result;
    std::istringstream lines(readFile(path(".env")));
    for (std::string line; std::getline(lines, line);) {
      // A line without '=' makes find return npos, and substr(npos + 1) wraps to substr(0), so the
      // whole line becomes both key and value.
      const auto eq = line.find('=');
      result.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return result;
  }

  std::map<std::string, std::string> values() const
  {
    const auto s = settings();
    // The map range constructor keeps the first of any repeated key, so duplicate lines show up
    // only through settings().
    return {s.begin(), s.end()};
  }

  std::string expectedAnnouncement() const
  {
    // Only five of the eight keys are announced, each by name and file path and never by value.
    std::string text = "Generated passwords:\n";
    for (const char* key : {"ELASTIC_PASSWORD", "POSTGRES_PASSWORD", "MINIO_ACCESS_KEY",
                            "MINIO_SECRET_KEY", "JWT_BASE64_SECRET"}) {
      text += std::string("  ") + key + ": stored in " + path(".env") + "\n";
    }
    return text;
  }

  std::istringstream in_;
  std::ostringstream out_;
};

TEST_F(UpdateEnvFileWithRandomPasswordsTest, FirstRunStoresAllEightInOrderAndShowsNoValue)
{
  ASSERT_TRUE(run(util::systemRandom()));
  const auto s = settings();
  std::vector<std::string> keys;
  for (const auto& [key, value] : s) {
    keys.push_back(key);
    EXPECT_EQ(out_.str().find(value), std::string::npos) << key << " leaked to the console";
  }
  EXPECT_EQ(keys, kKeysInOrder);
  const auto v = values();
  for (const auto& key : {"JHIPSTER_REGISTRY_PASSWORD", "ELASTIC_PASSWORD", "POSTGRES_PASSWORD",
                          "RABBITMQ_PASSWORD", "MINIO_ROOT_PASSWORD"}) {
    EXPECT_EQ(v.at(key).size(), 16u) << key;
  }
  EXPECT_EQ(v.at("MINIO_ACCESS_KEY").size(), 20u);
  EXPECT_EQ(v.at("MINIO_SECRET_KEY").size(), 40u);
  EXPECT_EQ(v.at("JWT_BASE64_SECRET").size(), 88u);
  EXPECT_EQ(out_.str(), expectedAnnouncement());
}

TEST_F(UpdateEnvFileWithRandomPasswordsTest, SecondRunKeepsTheDataPasswordsAndRenewsTheRest)
{
  ASSERT_TRUE(run(util::systemRandom()));
  const auto before = values();
  ASSERT_TRUE(run(util::systemRandom()));
  const auto after = values();
  ASSERT_EQ(settings().size(), kKeysInOrder.size()) << "a key was appended twice";
  for (const auto& key : kKeysInOrder) {
    // Only ELASTIC_PASSWORD and POSTGRES_PASSWORD must be unchanged after a second run; every
    // other freshly drawn value must differ.
    const bool kept = key == "ELASTIC_PASSWORD" || key == "POSTGRES_PASSWORD";
    EXPECT_EQ(before.at(key) == after.at(key), kept) << key;
  }
}

TEST_F(UpdateEnvFileWithRandomPasswordsTest, EmptyStoredPasswordStaysEmpty)
{
  // A key that is present but empty counts as set, so it is neither filled in nor replaced.
  writeFile(path(".env"), "POSTGRES_PASSWORD=\n");
  ASSERT_TRUE(run(util::systemRandom()));
  EXPECT_EQ(values().at("POSTGRES_PASSWORD"), "");
}

TEST_F(UpdateEnvFileWithRandomPasswordsTest, FailedPasswordDrawWritesNothing)
{
  writeFile(path(".env"), "S3_PUBLIC_URL=http://127.0.0.1:7000\n");
  // The 40-character secret takes the eighth draw, so a failure there comes after seven good
  // values have been drawn but before any was written.
  for (const int good : {0, 7}) {
    // Both failure points must end with status 1 and leave the file byte for byte as written,
    // including the S3_PUBLIC_URL line.
    const auto r = run(failingAfter(good, "entropy gone"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 1);
    EXPECT_EQ(out_.str(), "Failed to generate random password: entropy gone\n");
    EXPECT_EQ(readFile(path(".env")), "S3_PUBLIC_URL=http://127.0.0.1:7000\n");
  }
}

TEST_F(UpdateEnvFileWithRandomPasswordsTest, FailedSecretDrawKeepsTheOldSecret)
{
  writeFile(path(".env"), "JWT_BASE64_SECRET=old==\n");
  // The six 16- and 20-character keys take one UUID each and the 40-character key takes two, so
  // eight good calls cover every password. The ninth call, for the 64-byte secret, fails. The
  // seven passwords are still written and the old secret is kept, giving eight keys in the file.
  const auto r = run(failingAfter(8, "entropy gone"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 1);
  EXPECT_EQ(out_.str(), "Failed to generate random bytes: entropy gone\n");
  const auto v = values();
  EXPECT_EQ(v.at("JWT_BASE64_SECRET"), "old==");
  EXPECT_EQ(v.size(), kKeysInOrder.size());
}

TEST_F(UpdateEnvFileWithRandomPasswordsTest, MissingDirectoryStopsAtTheFirstWrite)
{
  // The base directory does not exist, so opening .env fails before the announcement is printed.
  const auto r = run(util::systemRandom(), path("missing"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(out_.str().starts_with("Failed to open .env file: ")) << out_.str();
  EXPECT_EQ(out_.str().find("Generated passwords:"), std::string::npos);
}

} // namespace
