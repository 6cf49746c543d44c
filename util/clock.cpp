/*
 * Supplies the real Clock: steady_clock for now, and a blocking sleep of the calling thread.
 */
#include "util/clock.hpp"

#include <thread>

namespace util {

Clock systemClock()
{
  return Clock{
      .now = [] { return std::chrono::steady_clock::now(); },
      .sleep = [](Clock::Duration d) { std::this_thread::sleep_for(d); },
  };
}

} // namespace util
