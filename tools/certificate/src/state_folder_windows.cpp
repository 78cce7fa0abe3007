/*
 * Locates and prepares the folder that holds the tool's state on Windows. state_folder uses the
 * LABELSERVER_STATE_DIR environment variable when it is set and not empty, and otherwise a fixed
 * folder under ProgramData. make_protected_folder creates a folder with an SDDL access list, or
 * replaces the list on an existing one. remove_folder_tree deletes a folder with everything in it.
 * Failures throw naming the folder.
 */
#include "state_folder_windows.hpp"

#include <windows.h>
// The security and shell headers need windows.h before them.
#include <aclapi.h>
#include <shlobj.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/windows_text.hpp"
#include "security_descriptor_windows.hpp"
#include "windows_failure.hpp"

namespace certificate {

namespace {

struct CoTaskMemFreeDeleter {
  void operator()(wchar_t* memory) const { ::CoTaskMemFree(memory); }
};

std::string name_of(const std::filesystem::path& path) {
  return platform::narrow(path.native());
}

std::wstring environment_value(const wchar_t* name) {
  // Without a buffer the call answers the size needed, counting the NUL; 0 means the variable is
  // unset.
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::vector<wchar_t> value(size);
  DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
  // When the value fits, the second call answers its length without the NUL (9 for a 9-character
  // value in a 10-wide buffer); if the value grew between the two calls, the answer is at least
  // size and an empty string results.
  return length > 0 && length < size ? std::wstring(value.data(), length) : std::wstring();
}

}  // namespace

std::filesystem::path state_folder() {
  std::wstring chosen = environment_value(L"LABELSERVER_STATE_DIR");
  if (!chosen.empty()) return chosen;
  wchar_t* program_data = nullptr;
  HRESULT result = ::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &program_data);
  // Taken into ownership before the result is checked, so the buffer is freed on failure too.
  std::unique_ptr<wchar_t, CoTaskMemFreeDeleter> owned(program_data);
  if (FAILED(result)) {
    throw_windows_failure("cannot find the ProgramData folder", static_cast<DWORD>(result));
  }
  return std::filesystem::path(owned.get()) / L"Morvane Label Print Server";
}

void make_protected_folder(const std::filesystem::path& folder, const wchar_t* sddl) {
  SecurityDescriptor access(sddl);
  SECURITY_ATTRIBUTES attributes = access.attributes();
  // The access list applies from creation on, so the new folder is never open more widely.
  if (::CreateDirectoryW(folder.c_str(), &attributes)) return;
  DWORD code = ::GetLastError();
  if (code != ERROR_ALREADY_EXISTS) throw_windows_failure("cannot create " + name_of(folder), code);
  // ERROR_ALREADY_EXISTS is also answered when a file holds the name, so the existing entry must
  // be checked to be a folder.
  if (!std::filesystem::is_directory(folder)) {
    throw_windows_failure(name_of(folder) + " is no folder", ERROR_DIRECTORY);
  }
  // PROTECTED_DACL_SECURITY_INFORMATION stops the folder inheriting its parent's entries, so an
  // existing folder ends with exactly the given list.
  DWORD set =
      ::SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, access.dacl(), nullptr);
  if (set != ERROR_SUCCESS)
    throw_windows_failure("cannot set the access of " + name_of(folder), set);
}

void remove_folder_tree(const std::filesystem::path& folder) {
  std::error_code failure;
  // A folder that is already gone is not an error, so removing twice succeeds.
  std::filesystem::remove_all(folder, failure);
  if (failure)
    throw std::runtime_error("cannot remove " + name_of(folder) + ": " + failure.message());
}

}  // namespace certificate
