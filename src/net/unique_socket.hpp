#pragma once

#include "platform/handle_owner.hpp"
#include "platform/native_socket.hpp"
#include "platform/socket_io.hpp"

namespace net {

struct SocketTraits {
  using handle_type = platform::native_socket;
  static handle_type empty() noexcept { return platform::invalid_socket; }
  static bool is_open(handle_type socket) noexcept { return socket != platform::invalid_socket; }
  static void close(handle_type socket) noexcept { platform::close_socket(socket); }
};

// Owns a socket until it is released to Asio or closed.
using UniqueSocket = platform::HandleOwner<SocketTraits>;

}  // namespace net
