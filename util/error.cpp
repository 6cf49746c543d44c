/*
 * Turns an errno value into the text strerror gives for it.
 */
#include "util/error.hpp"

#include <cstring>

namespace util {

std::string errnoText(int errnum)
{
  return std::strerror(errnum);
}

} // namespace util
