#include "process/windows_command_line.hpp"

#include <cstdint>

#include "server_bounds.hpp"

namespace process {
namespace {

void append_quoted_argument(std::string& line, std::string_view argument) {
  if (argument.empty()) {
    line += "\"\"";
    return;
  }
  if (argument.find_first_of(" \t\"\\") == std::string_view::npos) {
    line += argument;
    return;
  }
  const bool enclose = argument.find_first_of(" \t") != std::string_view::npos;
  if (enclose) line += '"';
  // Backslashes are literal except in a run that ends at a double quote, where
  // the parser halves them; so only such runs are doubled.
  std::size_t pending_backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++pending_backslashes;
    } else if (c == '"') {
      line.append(pending_backslashes + 1, '\\');
      pending_backslashes = 0;
    } else {
      pending_backslashes = 0;
    }
    line += c;
  }
  if (enclose) {
    line.append(pending_backslashes, '\\');
    line += '"';
  }
}

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

void append_code_point(std::u16string& out, std::uint32_t code_point) {
  if (code_point < 0x10000) {
    out += static_cast<char16_t>(code_point);
  } else {
    code_point -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (code_point >> 10));
    out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
  }
}

}  // namespace

std::optional<std::string> build_windows_command_line(std::string_view program,
                                                      const std::vector<std::string>& args) {
  if (program.find('\0') != std::string_view::npos) return std::nullopt;
  std::string line(program);
  for (const std::string& argument : args) {
    if (argument.find('\0') != std::string::npos) return std::nullopt;
    line += ' ';
    append_quoted_argument(line, argument);
  }
  return line;
}

bool fits_windows_command_line(std::string_view command_line) {
  // Each UTF-8 byte gives at most one UTF-16 unit, so a line this short fits
  // without being converted.
  if (command_line.size() < bounds::kWindowsCommandLineLimit) return true;
  return utf8_to_utf16(command_line).size() < bounds::kWindowsCommandLineLimit;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  constexpr char16_t replacement = u'\uFFFD';
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      ++i;
      continue;
    }
    std::size_t continuation_count = 0;
    std::uint32_t code_point = 0;
    // The first continuation byte's range is narrowed where a wider one would
    // admit overlong forms, surrogates or values beyond U+10FFFF.
    unsigned char first_low = 0x80;
    unsigned char first_high = 0xBF;
    if (in_range(lead, 0xC2, 0xDF)) {
      continuation_count = 1;
      code_point = lead & 0x1Fu;
    } else if (in_range(lead, 0xE0, 0xEF)) {
      continuation_count = 2;
      code_point = lead & 0x0Fu;
      if (lead == 0xE0) first_low = 0xA0;
      if (lead == 0xED) first_high = 0x9F;
    } else if (in_range(lead, 0xF0, 0xF4)) {
      continuation_count = 3;
      code_point = lead & 0x07u;
      if (lead == 0xF0) first_low = 0x90;
      if (lead == 0xF4) first_high = 0x8F;
    } else {
      out += replacement;
      ++i;
      continue;
    }
    std::size_t consumed = 1;
    bool complete = true;
    for (std::size_t k = 0; k < continuation_count; ++k) {
      const unsigned char low = k == 0 ? first_low : 0x80;
      const unsigned char high = k == 0 ? first_high : 0xBF;
      if (i + consumed >= utf8.size() ||
          !in_range(static_cast<unsigned char>(utf8[i + consumed]), low, high)) {
        complete = false;
        break;
      }
      code_point = (code_point << 6) | (static_cast<unsigned char>(utf8[i + consumed]) & 0x3Fu);
      ++consumed;
    }
    if (complete) {
      append_code_point(out, code_point);
    } else {
      // The bytes that did fit form one maximal ill-formed subsequence; the
      // byte that broke it is read afresh as a possible lead byte.
      out += replacement;
    }
    i += consumed;
  }
  return out;
}

}  // namespace process
