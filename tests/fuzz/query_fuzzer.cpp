// Query parsing and percent decoding on arbitrary text. The checks are
// round trips and counts, so they hold without repeating the parser here:
// - a decoded text, escaped again byte by byte, decodes to itself;
// - decoding fails exactly when some "%" lacks two hexadecimal digits, and
//   otherwise shrinks the text by two bytes per escape;
// - every parameter of a query, escaped and parsed on its own, comes back
//   unchanged, and the parameters, escaped and joined by "&", parse back to
//   the same list;
// - join_values concatenates the values of one name in order.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "http/percent_decoding.hpp"
#include "http/query.hpp"

namespace {

std::string escape_every_byte(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

// Escapes only what the query syntax gives a meaning, so most bytes pass as
// they are and the parser still sees a varied text.
std::string escape_for_query(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '%' || c == '&' || c == ';' || c == '=' || c == '+' ||
        static_cast<unsigned char>(c) < 0x20) {
      out += escape_every_byte(std::string_view(&c, 1));
    } else if (c == ' ') {
      out += '+';
    } else {
      out += c;
    }
  }
  return out;
}

bool escapes_are_well_formed(std::string_view text, std::size_t& escapes) {
  escapes = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size()) return false;
    if (!std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return false;
    }
    ++escapes;
    i += 2;
  }
  return true;
}

void check_percent_decoding(std::string_view text) {
  for (const bool plus_is_blank : {false, true}) {
    const auto decoded = http::percent_decode(text, plus_is_blank);
    std::size_t escapes = 0;
    FUZZ_CHECK(decoded.has_value() == escapes_are_well_formed(text, escapes));
    if (!decoded) continue;
    FUZZ_CHECK(decoded->size() == text.size() - 2 * escapes);
    if (!plus_is_blank && escapes == 0) FUZZ_CHECK(*decoded == text);
    const auto again = http::percent_decode(escape_every_byte(*decoded), plus_is_blank);
    FUZZ_CHECK(again && *again == *decoded);
  }
}

void check_query(std::string_view raw_query) {
  const http::QueryParameters parameters = http::parse_query(raw_query);
  std::size_t pieces = 1;
  for (char c : raw_query) pieces += c == '&';
  FUZZ_CHECK(parameters.size() <= pieces);

  std::string rebuilt;
  for (const auto& [name, value] : parameters) {
    const std::string piece = escape_for_query(name) + "=" + escape_for_query(value);
    const auto alone = http::parse_query(piece);
    FUZZ_CHECK(alone.size() == 1 && alone.front().first == name && alone.front().second == value);
    if (!rebuilt.empty()) rebuilt += '&';
    rebuilt += piece;
  }
  const auto reparsed = http::parse_query(rebuilt);
  FUZZ_CHECK(reparsed == parameters);

  if (!parameters.empty()) {
    const std::string& name = parameters.front().first;
    std::string expected;
    for (const auto& [n, v] : parameters) {
      if (n == name) expected += v;
    }
    FUZZ_CHECK(http::join_values(parameters, name) == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_percent_decoding(text);
  check_query(text);
  return 0;
}
