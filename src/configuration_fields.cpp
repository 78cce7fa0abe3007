/*
 * Splits text into fields at runs of white space, decoding UTF-8 one sequence at a time so that
 * Unicode spaces separate fields too; each field is a byte copy of the original, so malformed
 * bytes inside it stay as they were.
 */
#include "configuration_fields.hpp"

#include "text/utf8.hpp"

namespace {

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
      // U+2000 to U+200A run from the en quad to the hair space.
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
    // A malformed byte is no white space under any policy, so the fields are
    // the same whichever one reads them.
    const text::Utf8Sequence d =
        text::decode_utf8(text.substr(at), text::MalformedUtf8::replace_maximal_subpart);
    if (is_white_space(d.code_point)) {
      if (in_field) fields.emplace_back(text.substr(field_start, at - field_start));
      in_field = false;
    } else if (!in_field) {
      field_start = at;
      in_field = true;
    }
    // Advances by the bytes the decoder took, so fields are cut at byte offsets of the original
    // text.
    at += d.length;
  }
  // A field that runs to the end of the text has no white space to close it.
  if (in_field) fields.emplace_back(text.substr(field_start));
  return fields;
}
