#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace process {

// The command line that makes a Windows program's standard argument parsing
// (CommandLineToArgvW, the C runtime) recover `args` exactly: `program` as
// written, then each argument quoted as needed, one blank between tokens.
// Empty when any text holds a NUL, which a command line cannot carry.
std::optional<std::string> build_windows_command_line(std::string_view program,
                                                      const std::vector<std::string>& args);

// Whether `command_line` (UTF-8, converted as utf8_to_utf16 does) fits
// bounds::kWindowsCommandLineLimit with its terminating NUL.
bool fits_windows_command_line(std::string_view command_line);

// UTF-8 to UTF-16 as Windows converts it: every maximal ill-formed subsequence
// (overlong forms, surrogates and values above U+10FFFF included) becomes one U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

}  // namespace process
