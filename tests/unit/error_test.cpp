/*
 * Tests the KELVANE_TRY_ASSIGN and KELVANE_TRY macros: the first binds a Result's value or returns
 * its error from the enclosing function. The second returns a held Result's error and leaves that
 * Result unchanged.
 */
#include "util/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

util::Result<std::string> word(bool ok)
{
  if (!ok) {
    return util::fail("no word");
  }
  return std::string("word");
}

util::Result<std::size_t> lengthOf(bool ok)
{
  // On failure, lengthOf returns here with word's error, and the size is never taken.
  KELVANE_TRY_ASSIGN(const auto w, word(ok));
  return w.size();
}

// Takes a non-const lvalue, which the macro must not move from.
util::Status check(util::Result<std::string>& held)
{
  KELVANE_TRY(held);
  return {};
}

TEST(Try, AssignGivesTheValueOrReturnsTheError)
{
  const auto length = lengthOf(true);
  ASSERT_TRUE(length) << length.error().message;
  EXPECT_EQ(*length, 4u);
  const auto failed = lengthOf(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no word");
}

TEST(Try, ReturnsTheErrorOfAnLvalueAndLeavesItAsItWas)
{
  util::Result<std::string> bad = util::fail("kept");
  const auto r = check(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "kept");
  // The error is still readable in the caller's object, so nothing was moved out of it.
  EXPECT_EQ(bad.error().message, "kept");
  util::Result<std::string> good = std::string("fine");
  EXPECT_TRUE(check(good));
  EXPECT_EQ(*good, "fine");
}

} // namespace
