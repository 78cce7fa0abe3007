/*
 * Finds PEM blocks in text and decodes each body from base64 to bytes. decode_pem_blocks looks for
 * BEGIN lines that open a line and builds the matching END marker from the block's type. It then
 * drops any header lines with skip_headers and hands the body to decode_base64. A block that fails
 * any step is dropped, and the scan goes on just after its BEGIN text.
 */
#include "tls/pem.hpp"

#include <array>
#include <optional>

namespace tls {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// Anything outside the standard alphabet gives -1, which makes the whole block fail.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Strict base64: white space anywhere is ignored, padding only at the end.
std::optional<std::string> decode_base64(std::string_view text) {
  std::string out;
  unsigned accumulator = 0;
  int bits = 0;
  size_t padding = 0;
  size_t symbols = 0;
  for (char c : text) {
    if (is_space(c)) continue;
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    int v = base64_value(c);
    // A symbol after an '=' fails the block: padding may only close the text.
    if (v < 0 || padding > 0) return std::nullopt;
    ++symbols;
    // Only the low bits are ever read, so older bits shifting out do no harm. For "TWFu": T=19 and
    // W=22 give 12 bits; bits drops to 4, and (19<<6|22)>>4 is 77, the first byte.
    accumulator = (accumulator << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
    }
  }
  // Each '=' counts as a symbol, so padded text is still a multiple of four, as in "TQ==".
  if (symbols % 4 != 0 || padding > 2) return std::nullopt;
  return out;
}

// Drops RFC 1421 header lines ("Proc-Type: ...") and the blank line after them.
std::string_view skip_headers(std::string_view body) {
  std::string_view rest = body;
  bool saw_header = false;
  while (!rest.empty()) {
    auto eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    // A header line is any line holding a ':'; the first line without one ends the headers.
    if (line.find(':') == std::string_view::npos) break;
    saw_header = true;
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
  }
  if (saw_header) {
    while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);
    return rest;
  }
  return body;
}

}  // namespace

std::vector<PemBlock> decode_pem_blocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  size_t pos = 0;
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    // BEGIN text in the middle of a line is not a block start.
    bool at_line_start = pos == 0 || text[pos - 1] == '\n';
    size_t type_start = pos + kBegin.size();
    size_t eol = text.find('\n', type_start);
    std::string_view line =
        text.substr(type_start, eol == std::string_view::npos ? eol : eol - type_start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    // Resuming just past this BEGIN means a rejected match is never found again, while a later
    // BEGIN can still be found.
    pos = type_start;
    if (!at_line_start || eol == std::string_view::npos || line.size() < kDashes.size() ||
        line.substr(line.size() - kDashes.size()) != kDashes) {
      continue;
    }
    std::string type(line.substr(0, line.size() - kDashes.size()));
    std::string end_marker = std::string(kEnd) + type + std::string(kDashes);
    size_t body_start = eol + 1;
    // The END marker is searched for as plain text, so the body runs up to the first END of the
    // same type.
    size_t end = text.find(end_marker, body_start);
    if (end == std::string_view::npos) continue;
    auto der = decode_base64(skip_headers(text.substr(body_start, end - body_start)));
    if (!der) continue;
    blocks.push_back({std::move(type), std::move(*der)});
    // Scanning resumes past the END marker, so BEGIN text inside a decoded body is never read as a
    // block.
    pos = end + end_marker.size();
  }
  return blocks;
}

}  // namespace tls
