#include <windows.h>

#include <limits>

#include "platform/windows_text.hpp"
#include "private_file.hpp"
#include "process/unique_handle_windows.hpp"
#include "security_descriptor_windows.hpp"
#include "temporary_name.hpp"
#include "windows_failure.hpp"

namespace certificate {

namespace {

std::string name_of(const std::filesystem::path& path) {
  return platform::narrow(path.native());
}

const wchar_t* access_for(FileReaders readers) {
  switch (readers) {
    case FileReaders::anyone:
      return public_file_access;
    case FileReaders::service_and_administrators:
      return server_key_access;
    case FileReaders::administrators:
      return authority_key_access;
  }
  return authority_key_access;
}

void write_all(HANDLE file, std::string_view contents, const std::string& name) {
  while (!contents.empty()) {
    DWORD chunk = static_cast<DWORD>(
        std::min<size_t>(contents.size(), std::numeric_limits<DWORD>::max() / 2));
    DWORD written = 0;
    if (!::WriteFile(file, contents.data(), chunk, &written, nullptr)) {
      throw_windows_failure("cannot write " + name);
    }
    contents.remove_prefix(written);
  }
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                           FileReaders readers) {
  // The access list is given at creation, so no other account can open the
  // file between its creation and its first byte; CREATE_NEW refuses a name
  // someone placed there first.
  SecurityDescriptor access(access_for(readers));
  SECURITY_ATTRIBUTES attributes = access.attributes();
  std::filesystem::path temporary = temporary_name_beside(path);
  process::unique_handle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw_windows_failure("cannot create " + name_of(temporary));
  PendingFile pending(temporary);
  write_all(file.get(), contents, name_of(temporary));
  if (!::FlushFileBuffers(file.get())) throw_windows_failure("cannot flush " + name_of(temporary));
  file.reset();
  // A move within the folder keeps the file's own access list.
  if (!::MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw_windows_failure("cannot move into " + name_of(path));
  }
  pending.placed();
}

}  // namespace certificate
