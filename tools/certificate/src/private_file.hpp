#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace certificate {

// Who may read a file we write. Writers are always the owner (POSIX) or SYSTEM
// and Administrators (Windows).
enum class FileReaders {
  anyone,                      // certificates: 0644; SYSTEM, Administrators, LocalService, Users
  service_and_administrators,  // the server's key: 0600; SYSTEM, Administrators, LocalService
  administrators,              // the authority's key: 0600; SYSTEM and Administrators only
};

// Replaces path with contents in one step: a reader sees the old file or the
// whole new one, never a part. The file carries its final access from its
// creation on, so a key is never readable by others for a moment. Throws
// std::system_error (or std::runtime_error) naming the file on failure.
void write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                           FileReaders readers);

// The whole file, or nothing when it is missing or cannot be read.
std::optional<std::string> read_file_if_readable(const std::filesystem::path& path);

}  // namespace certificate
