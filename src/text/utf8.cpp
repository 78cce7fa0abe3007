#include "text/utf8.hpp"

namespace text {

namespace {

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

Utf8Sequence malformed(std::size_t length) {
  return {replacement_character, length, false};
}

// How a lead byte announces its sequence, and the range its second byte must
// fall in for the value to be well-formed: the narrower ranges are exactly
// those that rule out overlong forms, surrogates and values past U+10FFFF.
struct Lead {
  std::size_t length;  // 0: the byte starts no sequence
  char32_t bits;
  bool can_be_valid;  // false for C0, C1 and F5 to F7, whatever follows
  unsigned char second_low;
  unsigned char second_high;
};

Lead read_lead(unsigned char lead) {
  Lead l{0, 0, true, 0x80, 0xBF};
  if ((lead & 0xE0) == 0xC0) {
    l.length = 2;
    l.bits = lead & 0x1F;
    l.can_be_valid = lead >= 0xC2;
  } else if ((lead & 0xF0) == 0xE0) {
    l.length = 3;
    l.bits = lead & 0x0F;
    if (lead == 0xE0) l.second_low = 0xA0;
    if (lead == 0xED) l.second_high = 0x9F;
  } else if ((lead & 0xF8) == 0xF0) {
    l.length = 4;
    l.bits = lead & 0x07;
    l.can_be_valid = lead <= 0xF4;
    if (lead == 0xF0) l.second_low = 0x90;
    if (lead == 0xF4) l.second_high = 0x8F;
  }
  return l;
}

void append_utf16(std::u16string& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out += static_cast<char16_t>(code_point);
  } else {
    code_point -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (code_point >> 10));
    out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
  }
}

}  // namespace

Utf8Sequence decode_utf8(std::string_view bytes, MalformedUtf8 policy) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (byte(0) < 0x80) return {byte(0), 1, true};
  const Lead lead = read_lead(byte(0));
  if (lead.length == 0) return malformed(1);
  const bool maximal_subpart = policy == MalformedUtf8::replace_maximal_subpart;
  if (maximal_subpart && !lead.can_be_valid) return malformed(1);

  char32_t value = lead.bits;
  bool well_formed = lead.can_be_valid;
  for (std::size_t i = 1; i < lead.length; ++i) {
    if (i >= bytes.size() || !is_continuation(byte(i))) return malformed(i);
    const bool in_range = i > 1 || (byte(i) >= lead.second_low && byte(i) <= lead.second_high);
    if (!in_range) {
      if (maximal_subpart) return malformed(i);
      well_formed = false;
    }
    value = value << 6 | (byte(i) & 0x3F);
  }
  if (!well_formed) return malformed(lead.length);
  return {value, lead.length, true};
}

std::u16string utf8_to_utf16(std::string_view utf8, MalformedUtf8 policy) {
  std::u16string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const Utf8Sequence sequence = decode_utf8(utf8, policy);
    append_utf16(out, sequence.code_point);
    utf8.remove_prefix(sequence.length);
  }
  return out;
}

}  // namespace text
