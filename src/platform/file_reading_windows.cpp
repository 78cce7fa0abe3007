/*
 * Calls CreateFileW, ReadFile and GetFileAttributesExW directly to read a whole file or check its
 * status on Windows, and turns each failure's error code into a text that names the step, the file
 * and the reason.
 */
#ifdef _WIN32

#include <windows.h>

#include <utility>

#include "platform/file_reading.hpp"
#include "platform/kernel_handle_windows.hpp"
#include "platform/windows_text.hpp"

namespace files {

namespace {

// The caller passes the code in, so it has to read GetLastError right after the failing call.
std::string failure(std::string_view op, const std::string& name, DWORD error) {
  return std::string(op) + " " + name + ": " + platform::windows_error_text(error);
}

}  // namespace

std::variant<std::string, std::string> read_whole_file(const std::string& name) {
  // Others may go on reading, writing or renaming the file meanwhile, as
  // they could with a POSIX descriptor open on it.
  platform::KernelHandle file(::CreateFileW(platform::widen(name).c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                            nullptr));
  // The owner counts both null and INVALID_HANDLE_VALUE as empty, so this test catches the failure
  // CreateFileW reports.
  if (!file)
    return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                  failure("open", name, ::GetLastError()));
  std::string content;
  char chunk[8192];
  // A successful ReadFile that reads 0 bytes marks the end of the file; a failed one discards
  // everything read so far.
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) {
      return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                    failure("read", name, ::GetLastError()));
    }
    if (n == 0) break;
    content.append(chunk, n);
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(content));
}

std::variant<std::monostate, std::string> stat_file(const std::string& name) {
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  // Any directory entry passes, directories included; only the call's success matters, and the
  // attributes are never looked at.
  if (!::GetFileAttributesExW(platform::widen(name).c_str(), GetFileExInfoStandard, &attributes))
    return failure("stat", name, ::GetLastError());
  return std::monostate{};
}

}  // namespace files

#endif
