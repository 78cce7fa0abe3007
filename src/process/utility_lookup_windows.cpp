#include <windows.h>

#include "platform/windows_text.hpp"
#include "process/utility_lookup.hpp"

namespace process {
namespace {

// Undefined and defined-but-empty are told apart, as the lookup needs.
std::optional<std::string> environment_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD size = static_cast<DWORD>(value.size());
    const DWORD needed = ::GetEnvironmentVariableW(name, value.data(), size);
    if (needed == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (needed < size) {
      value.resize(needed);
      return platform::narrow(value);
    }
    // Too small: `needed` counts the terminating NUL.
    value.assign(needed, L'\0');
  }
}

std::optional<std::string> working_directory() {
  std::wstring directory(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(directory.size());
    const DWORD needed = ::GetCurrentDirectoryW(size, directory.data());
    if (needed == 0) return std::nullopt;
    if (needed < size) {
      directory.resize(needed);
      return platform::narrow(directory);
    }
    directory.assign(needed, L'\0');
  }
}

}  // namespace

LookupEnvironment current_lookup_environment() {
  LookupEnvironment environment;
  // A working directory that cannot be read is not searched; the rest of the
  // lookup still goes ahead.
  if (auto directory = working_directory()) environment.working_directory = std::move(*directory);
  environment.path = environment_variable(L"PATH");
  environment.pathext = environment_variable(L"PATHEXT");
  environment.no_default_current_directory =
      environment_variable(L"NoDefaultCurrentDirectoryInExePath").has_value();
  return environment;
}

bool is_existing_non_directory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(platform::widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace process
