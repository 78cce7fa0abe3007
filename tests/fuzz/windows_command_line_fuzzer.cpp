// The Windows command line built for the utility, checked against a parser of
// the harness's own that follows the standard argument parsing of Windows
// programs: both the C runtime's rule (since 2008) and CommandLineToArgvW's
// for a doubled quote inside quotes, as either may be the utility's. The
// arguments must come back exactly, and an argument with a NUL must be
// refused. Then the UTF-8 to UTF-16 conversion the line goes through must
// keep every ASCII character (the quotes and backslashes above among them),
// give well-formed UTF-16, and change nothing in valid UTF-8.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "process/windows_command_line.hpp"

namespace {

constexpr std::string_view kProgram = "Ravlo.exe";

enum class DoubledQuoteInQuotes { stays_quoted, ends_quoting };

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::vector<std::string> parse_command_line(std::string_view line, DoubledQuoteInQuotes rule) {
  std::vector<std::string> argv;
  std::size_t i = 0;
  // The program name knows no escapes: a quoted one runs to the next quote.
  std::string program;
  if (i < line.size() && line[i] == '"') {
    for (++i; i < line.size() && line[i] != '"'; ++i) program += line[i];
    if (i < line.size()) ++i;
  } else {
    for (; i < line.size() && !is_blank(line[i]); ++i) program += line[i];
  }
  argv.push_back(program);
  while (true) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) return argv;
    std::string argument;
    bool quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (c == '\\') {
        std::size_t backslashes = 0;
        for (; i < line.size() && line[i] == '\\'; ++i) ++backslashes;
        if (i < line.size() && line[i] == '"') {
          // Before a quote, backslashes pair up; an odd one out makes the quote literal.
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument += '"';
            ++i;
          }
        } else {
          argument.append(backslashes, '\\');
        }
      } else if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          argument += '"';
          i += 2;
          if (rule == DoubledQuoteInQuotes::ends_quoting) quoted = false;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (!quoted && is_blank(c)) {
        break;
      } else {
        argument += c;
        ++i;
      }
    }
    argv.push_back(std::move(argument));
  }
}

void check_command_line(const std::vector<std::string>& args) {
  bool has_nul = false;
  for (const auto& argument : args) has_nul |= argument.find('\0') != std::string::npos;
  const auto line = process::build_windows_command_line(kProgram, args);
  FUZZ_CHECK(line.has_value() != has_nul);
  if (!line) return;
  std::vector<std::string> expected{std::string(kProgram)};
  expected.insert(expected.end(), args.begin(), args.end());
  FUZZ_CHECK(parse_command_line(*line, DoubledQuoteInQuotes::stays_quoted) == expected);
  FUZZ_CHECK(parse_command_line(*line, DoubledQuoteInQuotes::ends_quoting) == expected);
}

// Well-formed UTF-8 after the Unicode standard's table of byte sequences: decode greedily, then
// refuse overlong forms, surrogates and values past U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80         ? 1
                         : lead >> 5 == 0x6  ? 2
                         : lead >> 4 == 0xE  ? 3
                         : lead >> 3 == 0x1E ? 4
                                             : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next >> 6 != 0x2) return false;
      value = value << 6 | (next & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// UTF-16 back to UTF-8; nullopt for an unpaired surrogate.
std::optional<std::string> to_utf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void check_utf16(std::string_view text) {
  const std::u16string converted = process::utf8_to_utf16(text);
  const auto back = to_utf8(converted);
  FUZZ_CHECK(back.has_value());
  if (is_valid_utf8(text)) FUZZ_CHECK(*back == text);
  FUZZ_CHECK(process::utf8_to_utf16(*back) == converted);
  std::u16string ascii_in, ascii_out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) ascii_in += static_cast<char16_t>(c);
  }
  for (char16_t c : converted) {
    if (c < 0x80) ascii_out += c;
  }
  FUZZ_CHECK(ascii_in == ascii_out);
  FUZZ_CHECK(converted.size() <= text.size());
}

}  // namespace

// The input is a list of arguments in FuzzedDataProvider's string form: each runs to a
// backslash followed by another byte; two backslashes stand for one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::vector<std::string> args;
  while (provider.remaining_bytes() > 0 && args.size() < 16) {
    args.push_back(provider.ConsumeRandomLengthString());
  }
  check_command_line(args);
  check_utf16(std::string_view(reinterpret_cast<const char*>(data), size));
  if (const auto line = process::build_windows_command_line(kProgram, args)) check_utf16(*line);
  return 0;
}
