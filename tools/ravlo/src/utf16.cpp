/*
 * Converts between UTF-8 and UTF-16: the UTF-8 side delegates to the shared text library, while
 * the UTF-16 side pairs surrogates here and encodes each code point as UTF-8 by hand.
 */
#include "utf16.hpp"

#include <cstdint>

#include "text/utf8.hpp"

namespace ravlo {
namespace {

bool is_surrogate(char32_t code_point) {
  return code_point >= 0xD800 && code_point <= 0xDFFF;
}

// Picks 1 to 4 bytes by code point range; U+00E9 gives 0xC3 0xA9, the high bits in the lead byte
// and six bits in each continuation byte.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view utf8) {
  return text::utf8_to_utf16(utf8, text::MalformedUtf8::replace_announced_sequence);
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  // One byte per unit is a lower bound, so ASCII-only input never reallocates.
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // Example: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                           (static_cast<char32_t>(utf16[i + 1]) - 0xDC00));
      ++i;
    } else if (is_surrogate(unit)) {
      append_utf8(out, text::replacement_character);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace ravlo
