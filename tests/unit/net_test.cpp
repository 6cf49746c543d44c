/*
 * Tests the host-backed network helpers. systemInterfaces returns a callable that lists entries
 * with raw address bytes, and systemHostLookup returns a callable that maps a name to textual
 * addresses or to an error that names the lookup.
 */
#include "util/net.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// These run against the host's own interface list and resolver, with numeric names only, so
// no query leaves the machine.

TEST(SystemInterfaces, ListsTheLoopbackAddressWithItsBytes)
{
  const auto entries = util::systemInterfaces()();
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  const std::vector<std::uint8_t> loopback = {127, 0, 0, 1};
  EXPECT_TRUE(std::any_of(entries->begin(), entries->end(),
                          [&](const auto& e) { return e.ip == loopback && !e.interface.empty(); }));
  for (const auto& e : *entries) {
    // An entry may carry no address; otherwise it holds 4 bytes (IPv4) or 16 bytes (IPv6).
    EXPECT_TRUE(e.ip.empty() || e.ip.size() == 4 || e.ip.size() == 16) << e.interface;
  }
}

TEST(SystemHostLookup, GivesEachAddressOnceAsText)
{
  const auto lookup = util::systemHostLookup();
  EXPECT_EQ(lookup("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(lookup("::1"), std::vector<std::string>{"::1"});
}

TEST(SystemHostLookup, ReportsAFailedLookupWithTheName)
{
  const auto result = util::systemHostLookup()("");
  ASSERT_FALSE(result.has_value());
  // An empty name fails, and the message starts with "lookup ", then the name, then ": ".
  EXPECT_EQ(result.error().message.rfind("lookup : ", 0), 0u) << result.error().message;
}

} // namespace
