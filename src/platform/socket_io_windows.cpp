#include <windows.h>
#include <winsock2.h>

#include "platform/socket_io.hpp"

namespace platform {

void close_socket(native_socket socket) {
  ::closesocket(socket);
}

std::optional<std::size_t> send_without_waiting(native_socket socket, const char* bytes,
                                                std::size_t length) {
  // Winsock takes an int count; a short send is fine, the rest waits its turn.
  const int chunk = length > 0x10000000 ? 0x10000000 : static_cast<int>(length);
  int n = ::send(socket, bytes, chunk, 0);
  if (n != SOCKET_ERROR) return static_cast<std::size_t>(n);
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK || error == WSAEINTR) return 0;
  return std::nullopt;
}

void prepare_accepted_socket(native_socket socket) {
  // Children inherit only the handles listed for them; clearing the flag
  // keeps the connection out of reach of any child all the same.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  // Asio's completion-port operations never make a socket non-blocking, but
  // the TLS layer's direct send must not wait on a full send buffer.
  u_long non_blocking = 1;
  ::ioctlsocket(socket, FIONBIO, &non_blocking);
}

}  // namespace platform
