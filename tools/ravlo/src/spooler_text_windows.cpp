#include "platform/windows_text.hpp"
#include "spooler_handles.hpp"
#include "utf16.hpp"

namespace ravlo {

std::wstring wide_text(std::string_view utf8) {
  const std::u16string utf16 = utf8_to_utf16(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

std::string utf8_text(std::wstring_view wide) {
  const std::u16string utf16(wide.begin(), wide.end());
  return utf16_to_utf8(utf16);
}

std::string utf8_text(const wchar_t* wide) {
  return wide == nullptr ? std::string() : utf8_text(std::wstring_view(wide));
}

std::string last_error_text() {
  const DWORD code = ::GetLastError();
  // Some spooler calls fail without saying why; "the operation completed successfully" would
  // only mislead.
  if (code == ERROR_SUCCESS) return "no reason given";
  return platform::windows_error_text(code);
}

}  // namespace ravlo
