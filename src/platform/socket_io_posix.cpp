#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket_io.hpp"

namespace platform {

void close_socket(native_socket socket) {
  ::close(socket);
}

std::optional<std::size_t> send_without_waiting(native_socket socket, const char* bytes,
                                                std::size_t length) {
  ssize_t n = ::send(socket, bytes, length, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<std::size_t>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return std::nullopt;
}

void prepare_accepted_socket(native_socket socket) {
  // Asio accepts without SOCK_CLOEXEC; the utility's spawn also closes
  // every descriptor above 2, so none leaks in the gap. Asio makes the
  // descriptor non-blocking itself at its first asynchronous operation.
  ::fcntl(socket, F_SETFD, FD_CLOEXEC);
}

}  // namespace platform
