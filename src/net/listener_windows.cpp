#ifdef _WIN32

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <optional>

#include "net/listen_address.hpp"
#include "net/listener.hpp"
#include "platform/windows_text.hpp"

namespace net {

namespace {

// Winsock is started once, before the first socket, and stays up for the
// life of the process.
std::optional<std::string> start_winsock() {
  static const int result = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (result != 0) return platform::windows_error_text(static_cast<DWORD>(result));
  return std::nullopt;
}

std::string last_socket_error() {
  return platform::windows_error_text(static_cast<DWORD>(::WSAGetLastError()));
}

struct AddrinfoDeleter {
  void operator()(addrinfoW* p) const { ::FreeAddrInfoW(p); }
};

// A port is a number or a service name from the services database.
std::optional<std::string> resolve_port(const std::string& port) {
  if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) {
    if (port.size() > 5 || std::stoul(port) > 65535) return std::nullopt;
    return port;
  }
  // Start-up runs alone, so the function's shared result buffer is safe here.
  const servent* found = ::getservbyname(port.c_str(), "tcp");
  if (!found) return std::nullopt;
  return std::to_string(ntohs(static_cast<u_short>(found->s_port)));
}

}  // namespace

std::variant<UniqueSocket, std::string> open_listener(std::string_view address) {
  const std::string prefix = "listen tcp " + std::string(address) + ": ";
  HostPort hp;
  if (auto error = split_host_port(address, hp)) return prefix + *error;
  if (auto error = start_winsock()) return prefix + "socket: " + *error;

  auto port = resolve_port(hp.port);
  if (!port) return prefix + "lookup tcp/" + hp.port + ": unknown port";

  const bool wildcard = is_wildcard_host(hp.host);
  ADDRINFOW hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  hints.ai_family = wildcard ? AF_INET6 : AF_UNSPEC;
  ADDRINFOW* found = nullptr;
  const std::wstring host = platform::widen(hp.host);
  const std::wstring service = platform::widen(*port);
  int rc = ::GetAddrInfoW(wildcard ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    return prefix + "lookup " + hp.host + ": " +
           platform::windows_error_text(static_cast<DWORD>(rc));
  }
  std::unique_ptr<ADDRINFOW, AddrinfoDeleter> list(found);
  const ADDRINFOW* chosen = list.get();
  for (const ADDRINFOW* ai = list.get(); ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      chosen = ai;
      break;
    }
  }

  // Overlapped, for Asio's completion port; never inherited by a child.
  UniqueSocket sock(::WSASocketW(chosen->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!sock.valid()) return prefix + "socket: " + last_socket_error();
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
    return prefix + "bind: " + last_socket_error();
  }
  if (::listen(sock.get(), SOMAXCONN) != 0) {
    return prefix + "listen: " + last_socket_error();
  }
  return sock;
}

}  // namespace net

#endif
