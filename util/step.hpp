#pragma once

#include <expected>

namespace util {

// A step that ends the run has already printed its message; it hands `main` the exit status.
struct Stop
{
  int status = 1;
};

template <typename T = void>
using StepResult = std::expected<T, Stop>;

inline std::unexpected<Stop> stop(int status = 1)
{
  return std::unexpected(Stop{status});
}

} // namespace util
