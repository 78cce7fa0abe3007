#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-8 to UTF-16; invalid bytes become U+FFFD, as Windows converts them.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's own text for a Windows or Winsock error code, in UTF-8 and
// without the trailing line break; "winapi error #N" when it has none.
std::string windows_error_text(unsigned long code);

}  // namespace platform
