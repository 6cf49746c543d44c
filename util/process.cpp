// PENDING: replaced by the process runner work.
#include "util/process.hpp"
namespace util {
ProcessRunner systemProcessRunner()
{
  return {[](const Command&) -> Result<int> { return fail("not built yet"); },
          [](const Command&) -> Status { return fail("not built yet"); }};
}
} // namespace util
