#pragma once

#include <windows.h>

#include <string>

namespace certificate {

// Throws std::runtime_error naming what failed and the system's own words
// for code.
[[noreturn]] void throw_windows_failure(const std::string& what, DWORD code = ::GetLastError());

}  // namespace certificate
