#include "configuration_fields.hpp"

namespace {

struct Decoded {
  char32_t code_point;  // U+FFFD for a byte that starts no valid sequence
  std::size_t length;
};

// Reads one UTF-8 sequence strictly: overlong forms, surrogates and values
// past U+10FFFF are invalid, and an invalid sequence counts as its first byte
// alone, so the bytes after it are read afresh.
Decoded decode_utf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  constexpr Decoded invalid{U'\uFFFD', 1};
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};

  std::size_t length = 0;
  unsigned char low = 0x80;  // the range allowed for the second byte
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return invalid;
  }
  if (text.size() - at < length) return invalid;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(at + i);
    const bool allowed = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!allowed) return invalid;
    value = value << 6 | (b & 0x3F);
  }
  return {value, length};
}

bool is_white_space(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
      return true;
    default:
      return c >= U'\u2000' && c <= U'\u200A';
  }
}

}  // namespace

std::vector<std::string> split_configuration_fields(std::string_view text) {
  std::vector<std::string> fields;
  std::size_t field_start = 0;
  bool in_field = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const Decoded d = decode_utf8(text, at);
    if (is_white_space(d.code_point)) {
      if (in_field) fields.emplace_back(text.substr(field_start, at - field_start));
      in_field = false;
    } else if (!in_field) {
      field_start = at;
      in_field = true;
    }
    at += d.length;
  }
  if (in_field) fields.emplace_back(text.substr(field_start));
  return fields;
}
