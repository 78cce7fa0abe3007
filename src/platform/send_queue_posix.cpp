/*
 * Uses the TIOCOUTQ ioctl to ask how many sent bytes the peer has not yet acknowledged.
 */
#include <sys/ioctl.h>

#include "platform/send_queue.hpp"

namespace platform {

std::optional<std::size_t> unacknowledged_bytes(native_socket socket) {
  int queued = 0;
  if (::ioctl(socket, TIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

}  // namespace platform
