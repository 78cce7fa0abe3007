// The configuration splitter on arbitrary text. The white space sets are
// written out here again, as byte sequences, rather than taken from the code
// under test: walking the text, every byte is either white space or inside a
// field, fields come in order, and no field holds white space.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "configuration_fields.hpp"
#include "fuzz_check.hpp"

namespace {

// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 in UTF-8. A
// lead byte is never a continuation byte, so one of these sequences in the text is read as its
// character whatever comes before it; searching for the bytes is exact.
constexpr std::array<std::string_view, 19> kUnicodeSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool is_ascii_space(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

bool has_high_byte(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// The length of the white space at `at`, or 0 when there is none.
std::size_t space_at(std::string_view text, std::size_t at, bool unicode) {
  if (is_ascii_space(text[at])) return 1;
  if (!unicode) return 0;
  for (std::string_view space : kUnicodeSpaces) {
    if (text.substr(at, space.size()) == space) return space.size();
  }
  return 0;
}

std::size_t skip_spaces(std::string_view text, std::size_t at, bool unicode) {
  while (at < text.size()) {
    const std::size_t n = space_at(text, at, unicode);
    if (n == 0) break;
    at += n;
  }
  return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool unicode = has_high_byte(text);
  const auto fields = split_configuration_fields(text);

  std::size_t at = skip_spaces(text, 0, unicode);
  for (const std::string& field : fields) {
    FUZZ_CHECK(!field.empty());
    for (std::size_t i = 0; i < field.size(); ++i) FUZZ_CHECK(space_at(field, i, unicode) == 0);
    FUZZ_CHECK(text.substr(at, field.size()) == field);
    at += field.size();
    // A field ends at white space or at the end of the text, never in the middle of a word.
    FUZZ_CHECK(at == text.size() || space_at(text, at, unicode) > 0);
    at = skip_spaces(text, at, unicode);
  }
  FUZZ_CHECK(at == text.size());
  return 0;
}
