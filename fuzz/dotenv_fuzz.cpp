// Fuzzes the .env loader's parser: it must never crash or read out of bounds, and every pair it
// returns has a non-empty key without "=".
#include "config/dotenv.hpp"

#include "fuzz_check.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  auto pairs = config::parseDotenv(content);
  if (pairs) {
    for (const auto& [key, value] : *pairs) {
      fuzz::check(!key.empty() && key.find('=') == std::string::npos);
    }
  }
  return 0;
}
