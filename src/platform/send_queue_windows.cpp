#include "platform/send_queue.hpp"

namespace platform {

// Winsock tells a socket's send queue only through TCP statistics that need
// enabling per connection; progress is then seen as the socket takes bytes.
std::optional<std::size_t> unacknowledged_bytes(native_socket) {
  return std::nullopt;
}

}  // namespace platform
