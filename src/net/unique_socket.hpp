#pragma once

#include <utility>

#include "platform/native_socket.hpp"
#include "platform/socket_io.hpp"

namespace net {

// Owns a socket until it is released to Asio or closed.
class UniqueSocket {
 public:
  using native_type = platform::native_socket;

  UniqueSocket() = default;
  explicit UniqueSocket(native_type socket) : socket_(socket) {}
  UniqueSocket(UniqueSocket&& other) noexcept
      : socket_(std::exchange(other.socket_, platform::invalid_socket)) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) {
      reset();
      socket_ = std::exchange(other.socket_, platform::invalid_socket);
    }
    return *this;
  }
  ~UniqueSocket() { reset(); }

  native_type get() const { return socket_; }
  bool valid() const { return socket_ != platform::invalid_socket; }
  native_type release() { return std::exchange(socket_, platform::invalid_socket); }
  void reset() {
    if (valid()) platform::close_socket(socket_);
    socket_ = platform::invalid_socket;
  }

 private:
  native_type socket_ = platform::invalid_socket;
};

}  // namespace net
