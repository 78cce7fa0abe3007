#pragma once

#include <filesystem>

namespace certificate {

// %ProgramData%\Morvane Label Print Server, or the folder that
// LABELSERVER_STATE_DIR names (for tests).
std::filesystem::path state_folder();

// Creates folder when missing and gives it exactly the access sddl states,
// also when it was there before: an installation repairs a loosened folder.
void make_protected_folder(const std::filesystem::path& folder, const wchar_t* sddl);

// Removes folder with everything in it; a missing folder is no error.
void remove_folder_tree(const std::filesystem::path& folder);

}  // namespace certificate
