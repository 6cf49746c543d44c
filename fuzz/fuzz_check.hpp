#pragma once

// The invariant check of the fuzz targets: a broken invariant aborts, which libFuzzer reports
// as a crash and keeps the input that caused it.

#include <cstdlib>

namespace fuzz {

inline void check(bool ok)
{
  if (!ok) {
    std::abort();
  }
}

} // namespace fuzz
