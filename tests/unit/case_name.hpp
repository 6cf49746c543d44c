#pragma once

// Test names of table-driven suites: INSTANTIATE_TEST_SUITE_P(..., caseName) names each case by
// the `name` member of its parameter, so a failure points at the row of the table.

#include <gtest/gtest.h>

#include <string>

namespace case_name {

inline constexpr auto caseName = [](const auto& tc) { return std::string(tc.param.name); };

} // namespace case_name
