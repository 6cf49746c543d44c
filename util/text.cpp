#include "util/text.hpp"

#include <utf8proc.h>

namespace util {

namespace {

// Calls `visit(ch, pos)` for each character of `s` in order, `pos` being where its UTF-8
// sequence starts; a byte that starts no valid sequence is one invalid character.
template <typename Visit>
void forEachChar(std::string_view s, Visit visit)
{
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto ch = decodeUtf8(s.substr(pos));
    visit(ch, pos);
    pos += ch.length;
  }
}

// Appends `prefix` and the low byte of `code` as two lower-case hex digits.
void appendHexEscape(std::string& out, std::string_view prefix, char32_t code)
{
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  out += kHex[(code >> 4) & 0x0F];
  out += kHex[code & 0x0F];
}

} // namespace

bool isUnicodeSpace(char32_t c)
{
  // White_Space is the control characters below plus the separators (Zs, Zl, Zp); utf8proc
  // knows the categories but not the property itself.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85) {
    return true;
  }
  if (c < 0x80) {
    return false;
  }
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL
         || category == UTF8PROC_CATEGORY_ZP;
}

Utf8Char decodeUtf8(std::string_view s)
{
  utf8proc_int32_t code = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                  static_cast<utf8proc_ssize_t>(s.size()), &code);
  if (n <= 0 || code < 0) {
    return {char32_t(0xFFFFFFFF), 1, false};
  }
  return {static_cast<char32_t>(code), static_cast<std::size_t>(n), true};
}

std::string_view trimSpace(std::string_view s)
{
  // Leading white space: walk forward character by character.
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto ch = decodeUtf8(s.substr(begin));
    if (!ch.valid || !isUnicodeSpace(ch.code)) {
      break;
    }
    begin += ch.length;
  }
  // Trailing white space: decode forward and remember where the last non-space ends, since
  // UTF-8 cannot be decoded backwards without the same checks.
  std::size_t end = begin;
  forEachChar(s.substr(begin), [&](const Utf8Char& ch, std::size_t pos) {
    if (!ch.valid || !isUnicodeSpace(ch.code)) {
      end = begin + pos + ch.length;
    }
  });
  return s.substr(begin, end - begin);
}

std::string toLower(std::string_view s)
{
  std::string out;
  out.reserve(s.size());
  forEachChar(s, [&](const Utf8Char& ch, std::size_t pos) {
    if (!ch.valid) {
      out += s[pos];
      return;
    }
    utf8proc_uint8_t buf[4];
    const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(ch.code));
    const auto n = utf8proc_encode_char(lower, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  });
  return out;
}

std::vector<std::string_view> splitFields(std::string_view s)
{
  std::vector<std::string_view> fields;
  std::size_t start = std::string_view::npos;
  forEachChar(s, [&](const Utf8Char& ch, std::size_t pos) {
    const bool space = ch.valid && isUnicodeSpace(ch.code);
    if (space && start != std::string_view::npos) {
      fields.push_back(s.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
  });
  if (start != std::string_view::npos) {
    fields.push_back(s.substr(start));
  }
  return fields;
}

std::string printableText(std::string_view s)
{
  std::string out;
  out.reserve(s.size());
  forEachChar(s, [&](const Utf8Char& ch, std::size_t pos) {
    if (!ch.valid) {
      out += "\xEF\xBF\xBD";
    } else if (ch.code == '\t') {
      out += "\\t";
    } else if (ch.code == '\n') {
      out += "\\n";
    } else if (ch.code == '\r') {
      out += "\\r";
    } else if (ch.code < 0x20 || ch.code == 0x7F) {
      appendHexEscape(out, "\\x", ch.code);
    } else if (ch.code >= 0x80 && ch.code <= 0x9F) {
      appendHexEscape(out, "\\u00", ch.code);
    } else {
      out.append(s.substr(pos, ch.length));
    }
  });
  return out;
}

} // namespace util
