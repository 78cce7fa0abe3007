#include <windows.h>

#include "platform/file_system.hpp"
#include "platform/windows_text.hpp"

namespace files {

ReadableFile open_for_reading(const std::string& name) {
  // Others may go on reading, writing or renaming the file meanwhile, as
  // they could with a POSIX descriptor open on it.
  return ReadableFile(::CreateFileW(platform::widen(name).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::optional<std::size_t> read_some(const ReadableFile& file, char* into, std::size_t size) {
  // ReadFile takes a DWORD count; a short read is fine, the caller reads on.
  const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD n = 0;
  if (!::ReadFile(file.get(), into, chunk, &n, nullptr)) return std::nullopt;
  return n;
}

bool has_status(const std::string& name) {
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  return ::GetFileAttributesExW(platform::widen(name).c_str(), GetFileExInfoStandard,
                                &attributes) != 0;
}

std::string last_failure_text() {
  return platform::windows_error_text(::GetLastError());
}

}  // namespace files
