#include "process/windows_command_line.hpp"

#include "server_bounds.hpp"
#include "text/utf8.hpp"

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
  return text::utf8_to_utf16(utf8, text::MalformedUtf8::replace_maximal_subpart);
}

}  // namespace process
