#pragma once

#include <chrono>
#include <functional>

namespace util {

// Time as the waits of the installer see it. Tests hand in a fake whose `sleep` only advances
// `now`, so no test sleeps through real seconds.
struct Clock
{
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  std::function<TimePoint()> now;
  std::function<void(Duration)> sleep;
};

// The monotonic clock of the system and a real sleep.
Clock systemClock();

} // namespace util
