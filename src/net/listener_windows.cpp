#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>

#include "net/listener_platform.hpp"
#include "platform/windows_text.hpp"

namespace net {

namespace {

std::string last_socket_error() {
  return platform::windows_error_text(static_cast<DWORD>(::WSAGetLastError()));
}

struct AddrinfoDeleter {
  void operator()(addrinfoW* p) const { ::FreeAddrInfoW(p); }
};

}  // namespace

// Winsock is started once, before the first socket, and stays up for the
// life of the process.
std::optional<std::string> start_sockets() {
  static const int result = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (result != 0) return platform::windows_error_text(static_cast<DWORD>(result));
  return std::nullopt;
}

std::optional<std::string> lookup_service_port(const std::string& name) {
  // Start-up runs alone, so the function's shared result buffer is safe here.
  const servent* found = ::getservbyname(name.c_str(), "tcp");
  if (!found) return std::nullopt;
  return std::to_string(ntohs(static_cast<u_short>(found->s_port)));
}

std::variant<UniqueSocket, std::string> listen_on(const std::string& host, const std::string& port,
                                                  bool wildcard) {
  ADDRINFOW hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  hints.ai_family = wildcard ? AF_INET6 : AF_UNSPEC;
  ADDRINFOW* found = nullptr;
  const std::wstring wide_host = platform::widen(host);
  const std::wstring service = platform::widen(port);
  int rc = ::GetAddrInfoW(wildcard ? nullptr : wide_host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    return "lookup " + host + ": " + platform::windows_error_text(static_cast<DWORD>(rc));
  }
  std::unique_ptr<ADDRINFOW, AddrinfoDeleter> list(found);
  const ADDRINFOW* chosen = preferred_address(list.get(), AF_INET);

  // Overlapped, for Asio's completion port; never inherited by a child.
  UniqueSocket sock(::WSASocketW(chosen->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!sock) return "socket: " + last_socket_error();
  // SO_REUSEADDR would let Windows bind a port another program is using;
  // exclusive use makes a port in use an error here as it is elsewhere.
  BOOL on = TRUE;
  ::setsockopt(sock.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
  if (chosen->ai_family == AF_INET6 && wildcard) {
    // Windows makes IPv6 sockets IPv6-only unless told otherwise.
    DWORD off = 0;
    ::setsockopt(sock.get(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off),
                 sizeof off);
  }
  if (::bind(sock.get(), chosen->ai_addr, static_cast<int>(chosen->ai_addrlen)) != 0) {
    return "bind: " + last_socket_error();
  }
  if (::listen(sock.get(), SOMAXCONN) != 0) {
    return "listen: " + last_socket_error();
  }
  return sock;
}

}  // namespace net
