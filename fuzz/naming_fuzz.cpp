// Fuzzes the label rules. Invariants: the sanitizer is idempotent and its output holds only
// a-z, 0-9 and single inner hyphens; every candidate passes the generated-name test.
#include "provisioning/naming.hpp"

#include "fuzz_check.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto base = provisioning::sanitizeSubdomainBase(input);
  check(provisioning::sanitizeSubdomainBase(base) == base);
  for (std::size_t i = 0; i < base.size(); ++i) {
    const char c = base[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    check(alnum || (c == '-' && i > 0 && i + 1 < base.size() && base[i + 1] != '-'));
  }
  (void)provisioning::isGeneratedSubdomainFormat(input);

  // A deterministic "random" source keeps runs reproducible.
  std::uint32_t counter = size;
  const util::RandomSource random = [&counter](std::span<std::uint8_t> buf) -> util::Status {
    for (auto& b : buf) {
      b = static_cast<std::uint8_t>(counter++ * 2654435761u >> 24);
    }
    return {};
  };
  const auto candidate = provisioning::generateCandidateSubdomain(random, input);
  check(candidate.has_value() == !base.empty());
  if (candidate) {
    check(provisioning::isGeneratedSubdomainFormat(*candidate));
    check(candidate->size() == base.size() + 5);
  }
  return 0;
}
