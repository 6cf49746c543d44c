#pragma once

#include <istream>
#include <ostream>

namespace util {

// The administrator's terminal: answers come from `in`, every message and prompt goes to
// `out`. The real console is unbuffered on output (see util/fd_streams.hpp); tests hand in
// string streams.
struct Console
{
  std::istream& in;
  std::ostream& out;
};

} // namespace util
