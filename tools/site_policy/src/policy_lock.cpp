/*
 * Holds a flock on one lock file for the object's life through fd_. The constructor opens it
 * read-write, creating it and its folders, and waits for either kind of lock. shared_if_readable
 * opens it read-only and holds nothing when that open fails.
 */
#include "policy_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "readable_folders.hpp"

namespace site_policy {

namespace {

void wait_for(int fd, int operation, const std::filesystem::path& file) {
  // A signal interrupting the wait retries it; any other failure throws with errno.
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "cannot lock " + file.string());
    }
  }
}

}  // namespace

PolicyLock::PolicyLock(const std::filesystem::path& file, Kind kind) {
  make_readable_folders(file.parent_path());
  fd_ = platform::FileDescriptor(
      ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd_) {
    throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  }
  // Readable by all, whatever the umask, so that list may take the shared lock.
  struct stat status {};
  // Only the owner may change the mode, so another user's file keeps its own; a failing fchmod is
  // ignored.
  if (::fstat(fd_.get(), &status) == 0 && status.st_uid == ::geteuid() &&
      (status.st_mode & 07777) != 0644) {
    ::fchmod(fd_.get(), 0644);
  }
  wait_for(fd_.get(), kind == Kind::exclusive ? LOCK_EX : LOCK_SH, file);
}

PolicyLock PolicyLock::shared_if_readable(const std::filesystem::path& file) {
  PolicyLock lock;
  lock.fd_ = platform::FileDescriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (lock.fd_) wait_for(lock.fd_.get(), LOCK_SH, file);
  return lock;
}

}  // namespace site_policy
