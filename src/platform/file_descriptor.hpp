#pragma once

#include <unistd.h>

#include "platform/handle_owner.hpp"

namespace platform {

struct FileDescriptorTraits {
  using handle_type = int;
  static int empty() noexcept { return -1; }
  static bool is_open(int fd) noexcept { return fd >= 0; }
  // Linux frees the descriptor even when close reports EINTR.
  static void close(int fd) noexcept { ::close(fd); }
};

// Sole owner of one POSIX file descriptor.
using FileDescriptor = HandleOwner<FileDescriptorTraits>;

}  // namespace platform
