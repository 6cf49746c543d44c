// PENDING: replaced by the address discovery work.
#include "util/net.hpp"
namespace util {
InterfaceLister systemInterfaces()
{
  return []() -> Result<std::vector<InterfaceAddress>> { return fail("not built yet"); };
}
HostLookup systemHostLookup()
{
  return [](const std::string&) -> Result<std::vector<std::string>> { return fail("not built yet"); };
}
} // namespace util
