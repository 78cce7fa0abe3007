#include "base64.hpp"

#include <cstdint>

namespace ravlo {
namespace {

constexpr int kNotBase64 = -1;

int sextet_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return kNotBase64;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  std::size_t symbols = 0;
  std::size_t padding = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    // Padding ends the text; data after it would be silently lost.
    if (padding > 0) return std::nullopt;
    const int sextet = sextet_of(c);
    if (sextet == kNotBase64) return std::nullopt;
    ++symbols;
    bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      decoded.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  const std::size_t remainder = symbols % 4;
  if (remainder == 1) return std::nullopt;
  if (padding > 0 && (remainder == 0 || remainder + padding != 4)) return std::nullopt;
  // Bits left over must be zero, or the text was cut or altered.
  if ((bits & ((1u << bit_count) - 1)) != 0) return std::nullopt;
  return decoded;
}

}  // namespace ravlo
