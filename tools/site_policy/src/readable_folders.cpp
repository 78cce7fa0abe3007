/*
 * Makes a folder and its missing parents, recursing to the parent first so each mkdir finds its
 * parent, then chmods each folder it made to 0755.
 */
#include "readable_folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace site_policy {

void make_readable_folders(const std::filesystem::path& folder) {
  std::error_code failure;
  if (folder.empty() || std::filesystem::is_directory(folder, failure)) return;
  make_readable_folders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0755) != 0) {
    // A folder made meanwhile by another process counts as made and keeps its mode.
    if (errno == EEXIST && std::filesystem::is_directory(folder, failure)) return;
    throw std::system_error(errno, std::generic_category(), "cannot make " + folder.string());
  }
  // mkdir's mode passes through the umask; chmod's does not.
  if (::chmod(folder.c_str(), 0755) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot make " + folder.string() + " readable");
  }
}

}  // namespace site_policy
