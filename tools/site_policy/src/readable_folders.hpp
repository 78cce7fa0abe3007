#pragma once

#include <filesystem>

namespace site_policy {

// Makes folder and each missing parent 0755, whatever the umask (sudo keeps
// the caller's, 077 on some machines): the browsers read their policies as
// the user who runs them. Folders that exist already keep their modes.
// Throws std::system_error naming the folder that could not be made.
void make_readable_folders(const std::filesystem::path& folder);

}  // namespace site_policy
