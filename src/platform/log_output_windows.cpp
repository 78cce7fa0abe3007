#include <windows.h>

#include <cstdio>

#include "platform/log_output.hpp"

namespace platform {

std::string local_timestamp() {
  // The system clock in the workstation's time zone, as the console shows it.
  SYSTEMTIME local{};
  ::GetLocalTime(&local);
  char text[32];
  std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u:%02u ", local.wYear, local.wMonth,
                local.wDay, local.wHour, local.wMinute, local.wSecond);
  return text;
}

void write_to_standard_error(std::string_view bytes) {
  // The bytes go out unchanged: no text-mode translation of line feeds, no
  // code-page conversion.
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(error, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace platform
