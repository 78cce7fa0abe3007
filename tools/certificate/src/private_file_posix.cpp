#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "private_file.hpp"
#include "process/unique_fd.hpp"
#include "temporary_name.hpp"

namespace certificate {

namespace {

using process::unique_fd;

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

mode_t mode_for(FileReaders readers) {
  return readers == FileReaders::anyone ? 0644 : 0600;
}

void write_all(int fd, std::string_view contents, const std::string& name) {
  while (!contents.empty()) {
    ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot write " + name);
    }
    contents.remove_prefix(static_cast<size_t>(written));
  }
}

// Makes the rename itself survive a crash, not only the file's bytes.
void sync_folder(const std::filesystem::path& folder) {
  unique_fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw_errno("cannot open folder " + folder.string());
  if (::fsync(fd.get()) != 0) throw_errno("cannot sync folder " + folder.string());
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                           FileReaders readers) {
  // Born 0600 whatever the final mode: O_EXCL refuses a name someone placed
  // there first, and the umask can only take permissions away.
  unique_fd fd;
  std::filesystem::path temporary;
  for (int attempt = 0; !fd; ++attempt) {
    temporary = temporary_name_beside(path);
    fd = unique_fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd && (errno != EEXIST || attempt == 8))
      throw_errno("cannot create " + temporary.string());
  }
  PendingFile pending(temporary);
  write_all(fd.get(), contents, temporary.string());
  // fchmod sets the mode exactly, whatever the umask took away at creation.
  if (::fchmod(fd.get(), mode_for(readers)) != 0)
    throw_errno("cannot set the mode of " + path.string());
  if (::fsync(fd.get()) != 0) throw_errno("cannot sync " + temporary.string());
  if (::close(fd.release()) != 0) throw_errno("cannot close " + temporary.string());
  if (::rename(temporary.c_str(), path.c_str()) != 0)
    throw_errno("cannot rename into " + path.string());
  pending.placed();
  sync_folder(path.parent_path());
}

}  // namespace certificate
