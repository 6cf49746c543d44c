// PENDING: replaced by the console dialogue work.
#include "util/console_io.hpp"
namespace util {
std::string readLine(std::istream&) { return {}; }
ScannedWord scanWord(std::istream&) { return {}; }
std::optional<long long> scanNumber(std::istream&) { return std::nullopt; }
bool meansYes(std::string_view answer) { return answer == "y" || answer == "Y"; }
} // namespace util
