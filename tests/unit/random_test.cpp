#include "util/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

namespace {

// A source that hands out the 32-bit values of `values` big-endian, one per draw, and fails
// with "entropy pool exhausted" once they are used up.
util::RandomSource drawing(std::deque<std::uint32_t> values,
                           std::shared_ptr<int> draws = std::make_shared<int>(0))
{
  auto left = std::make_shared<std::deque<std::uint32_t>>(std::move(values));
  return [left, draws](std::span<std::uint8_t> buffer) -> util::Status {
    ++*draws;
    if (left->empty() || buffer.size() != 4) {
      return util::fail("entropy pool exhausted");
    }
    const std::uint32_t v = left->front();
    left->pop_front();
    for (int i = 0; i < 4; ++i) {
      buffer[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
    return {};
  };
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
  auto draws = std::make_shared<int>(0);
  EXPECT_EQ(util::uniformBelow(drawing({kMax, 4294967290u, 4294967289u}, draws), 10), 9u);
  EXPECT_EQ(*draws, 3);
  // The top value is never taken, whatever the bound.
  *draws = 0;
  EXPECT_EQ(util::uniformBelow(drawing({kMax, 7}, draws), 1), 0u);
  EXPECT_EQ(*draws, 2);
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
