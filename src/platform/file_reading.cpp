#ifndef _WIN32

#include "platform/file_reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_descriptor.hpp"

namespace files {

namespace {
std::string failure(std::string_view op, const std::string& name, int error) {
  return std::string(op) + " " + name + ": " + std::strerror(error);
}
}  // namespace

std::variant<std::string, std::string> read_whole_file(const std::string& name) {
  const platform::FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                  failure("open", name, errno));
  std::string content;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                    failure("read", name, errno));
    }
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(content));
}

std::variant<std::monostate, std::string> stat_file(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return failure("stat", name, errno);
  return std::monostate{};
}

}  // namespace files

#endif
