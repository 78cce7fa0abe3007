/*
 * Finds the two folders the service host works with. The installation folder is the parent of this
 * executable's own path. The state folder comes from LABELSERVER_STATE_DIR when that variable is
 * set, and otherwise from a fixed folder under ProgramData. Each returns nullopt when Windows
 * cannot supply the path.
 */
#include "folders_windows.hpp"

#include <windows.h>
// The known folders need windows.h first.
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>
#include <string>

namespace service_host {
namespace {

struct CoTaskMemFree {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

}  // namespace

std::optional<std::filesystem::path> install_folder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return std::nullopt;
    // A result shorter than the buffer means the name fit; a result equal to the buffer size means
    // it was cut off.
    if (length < name.size()) {
      name.resize(length);
      return std::filesystem::path(name).parent_path();
    }
    // The buffer doubles from MAX_PATH: 260, 520, …, 33280. It gives up once a buffer of at least
    // 32768 characters still cannot hold the name.
    if (name.size() >= 32768) return std::nullopt;
    name.resize(name.size() * 2);
  }
}

std::optional<std::filesystem::path> state_folder() {
  std::wstring overridden(32768, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(L"LABELSERVER_STATE_DIR", overridden.data(),
                                                 static_cast<DWORD>(overridden.size()));
  // A length of 0 means the variable is unset or empty; a length at least the buffer size is the
  // size it would need. In both cases the ProgramData folder is used.
  if (length > 0 && length < overridden.size()) {
    overridden.resize(length);
    return std::filesystem::path(overridden);
  }
  wchar_t* raw = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &raw);
  // Takes ownership before the result is checked, so the string is freed with CoTaskMemFree on
  // failure too.
  std::unique_ptr<wchar_t, CoTaskMemFree> program_data(raw);
  if (FAILED(result)) return std::nullopt;
  return std::filesystem::path(program_data.get()) / L"Morvane Label Print Server";
}

}  // namespace service_host
