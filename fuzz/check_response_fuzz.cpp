// Fuzzes the decoder of the provider's check answers. A label is only ever reported taken
// together with the conflict text.
#include "provisioning/provider_client.hpp"

#include "fuzz_check.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto result = provisioning::decodeCheckResponse(body);
  fuzz::check(!result.exists
              || (result.error && result.error->message.starts_with("DNS record conflict: ")));
  return 0;
}
