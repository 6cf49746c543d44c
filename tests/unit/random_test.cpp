#include "util/random.hpp"

#include "fakes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

namespace {

using fakes::ScriptedRandom;

// A source that hands out `values`, one per draw, then fails with "entropy pool exhausted".
util::RandomSource drawing(std::initializer_list<std::uint32_t> values)
{
  ScriptedRandom random;
  *random.values = values;
  return random.source();
}

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

TEST(UniformBelow, ReducesAnAcceptedDrawModuloTheBound)
{
  EXPECT_EQ(util::uniformBelow(drawing({0}), 10), 0u);
  EXPECT_EQ(util::uniformBelow(drawing({1234567}), 10), 7u);
  EXPECT_EQ(util::uniformBelow(drawing({0x01020304}), 1u << 16), 0x0304u);
  EXPECT_EQ(util::uniformBelow(drawing({kMax - 1}), kMax), kMax - 1);
  EXPECT_EQ(util::uniformBelow(drawing({(1u << 31) - 1}), 1u << 31), (1u << 31) - 1);
  EXPECT_EQ(util::uniformBelow(drawing({12345}), 1), 0u);
}

TEST(UniformBelow, DrawsAgainAboveTheLastWholeRange)
{
  // 2^32 - 1 = 429496729 * 10 + 5: the values from 4294967290 on would favour 0 to 4.
  ScriptedRandom random;
  *random.values = {kMax, 4294967290u, 4294967289u};
  EXPECT_EQ(util::uniformBelow(random.source(), 10), 9u);
  EXPECT_EQ(*random.requests, 3);
  // The top value is never taken, whatever the bound.
  *random.requests = 0;
  *random.values = {kMax, 7};
  EXPECT_EQ(util::uniformBelow(random.source(), 1), 0u);
  EXPECT_EQ(*random.requests, 2);
}

TEST(UniformBelow, PassesTheSourceErrorOn)
{
  const auto r = util::uniformBelow(drawing({kMax}), 10);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "entropy pool exhausted");
}

TEST(SystemRandom, FillsBuffersLargerThanOneGetentropyCall)
{
  std::vector<std::uint8_t> buffer(1000, 0);
  ASSERT_TRUE(util::systemRandom()(buffer));
  // Every 256-byte chunk was filled: an all-zero chunk of this size does not happen by chance.
  for (std::size_t at = 0; at < buffer.size(); at += 256) {
    const auto end = buffer.begin() + std::min<std::size_t>(at + 256, buffer.size());
    EXPECT_TRUE(std::any_of(buffer.begin() + at, end, [](std::uint8_t b) { return b != 0; }))
        << "chunk at " << at;
  }
}

} // namespace
