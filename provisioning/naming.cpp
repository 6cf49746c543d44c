/*
 * Turns free text into a DNS-label base, appends a random four-character suffix, and recognises
 * names of that generated shape. generateCandidateSubdomain sanitizes the base, then
 * randomSubdomainSuffix draws each suffix character through util::uniformBelow.
 * isGeneratedSubdomainFormat accepts such a result even after case or surrounding spaces change.
 */
#include "provisioning/naming.hpp"

#include "util/text.hpp"

namespace provisioning {

namespace {

constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";

bool isLowerLetter(char c)
{
  return c >= 'a' && c <= 'z';
}

bool isDigit(char c)
{
  return c >= '0' && c <= '9';
}

} // namespace

bool isGeneratedSubdomainFormat(std::string_view name)
{
  const std::string lowered = util::toLower(name);
  const std::string_view s = util::trimSpace(lowered);
  // The last hyphen splits off the suffix, so "my-app-ab12" keeps "my-app" as its base. A hyphen
  // at 0 means the base is empty.
  const auto hyphen = s.rfind('-');
  if (s.empty() || hyphen == std::string_view::npos || hyphen == 0) {
    return false;
  }
  const std::string_view suffix = s.substr(hyphen + 1);
  // Every byte of a UTF-8 multi-byte sequence or an invalid byte lies outside a-z and 0-9,
  // so testing the four bytes one by one rejects exactly what a decoded test would.
  return suffix.size() == kSuffixLength && isLowerLetter(suffix[0]) && isLowerLetter(suffix[1])
         && isDigit(suffix[2]) && isDigit(suffix[3]);
}

bool isDnsLabel(std::string_view name)
{
  constexpr std::size_t kMaxLabel = 63;
  // Hyphens inside the label, doubled ones included, pass this test.
  if (name.empty() || name.size() > kMaxLabel || name.front() == '-' || name.back() == '-') {
    return false;
  }
  for (const char c : name) {
    if (!isLowerLetter(c) && !isDigit(c) && c != '-') {
      return false;
    }
  }
  return true;
}

std::string sanitizeSubdomainBase(std::string_view input)
{
  const std::string lowered = util::toLower(util::trimSpace(input));
  std::string out;
  bool lastWasHyphen = false;
  std::size_t pos = 0;
  while (pos < lowered.size()) {
    const auto ch = util::decodeUtf8(std::string_view(lowered).substr(pos));
    pos += ch.length;
    // Multi-byte characters and invalid bytes are dropped whole, with no hyphen in their place.
    if (!ch.valid || ch.length != 1) {
      continue;
    }
    const char c = static_cast<char>(ch.code);
    if (isLowerLetter(c) || isDigit(c)) {
      out += c;
      lastWasHyphen = false;
    } else if (c == ' ' || c == '-') {
      if (!lastWasHyphen) {
        out += '-';
      }
      lastWasHyphen = true;
    }
  }
  // Leading and trailing hyphens are cut. Input made only of hyphens and spaces, or of nothing
  // usable, yields an empty string.
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) {
    return {};
  }
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

util::Result<std::string> randomSubdomainSuffix(const util::RandomSource& random)
{
  std::string suffix;
  // The alphabet order fixes the shape letter, letter, digit, digit, which is what
  // isGeneratedSubdomainFormat checks.
  for (const std::string_view alphabet : {kLetters, kLetters, kDigits, kDigits}) {
    KELVANE_TRY_ASSIGN(const auto index,
                       util::uniformBelow(random, static_cast<std::uint32_t>(alphabet.size())));
    suffix += alphabet[index];
  }
  return suffix;
}

util::Result<std::string> generateCandidateSubdomain(const util::RandomSource& random,
                                                     std::string_view base)
{
  const std::string sanitized = sanitizeSubdomainBase(base);
  if (sanitized.empty()) {
    return util::fail("cannot generate DNS name from empty base");
  }
  KELVANE_TRY_ASSIGN(const auto suffix, randomSubdomainSuffix(random));
  return sanitized + "-" + suffix;
}

} // namespace provisioning
