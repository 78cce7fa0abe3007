/*
 * Computer name from GetComputerNameW converted to UTF-8, or "localhost" when the call fails or
 * gives nothing.
 */
#include <windows.h>

#include "host_name.hpp"
#include "platform/windows_text.hpp"

namespace certificate {

std::string host_name() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  // On success size holds the name's length without its terminator, so only the name's characters
  // are converted.
  if (!GetComputerNameW(name, &size) || size == 0) return "localhost";
  return platform::narrow(std::wstring_view(name, size));
}

}  // namespace certificate
