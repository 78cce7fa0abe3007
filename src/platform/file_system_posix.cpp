/*
 * Does file reading on POSIX with open, read and stat, leaving errno as the reason for any
 * failure.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_system.hpp"

namespace files {

ReadableFile open_for_reading(const std::string& name) {
  return ReadableFile(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
}

std::optional<std::size_t> read_some(const ReadableFile& file, char* into, std::size_t size) {
  // A read cut short by a signal is tried again; any other error returns nullopt and leaves errno
  // for last_failure_text.
  for (;;) {
    const ssize_t n = ::read(file.get(), into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

bool has_status(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

std::string last_failure_text() {
  return std::strerror(errno);
}

}  // namespace files
