/*
 * Opens listeners on POSIX systems. Ports are looked up with the reentrant getservbyname_r and
 * hosts are resolved with getaddrinfo. The socket is close-on-exec and non-blocking, and it
 * listens with the kernel's own backlog cap. start_sockets has nothing to prepare here, and each
 * failure returns text naming its step and the system's reason.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "net/listener_platform.hpp"

namespace net {

namespace {

// Linux caps listen()'s backlog at net.core.somaxconn, which may exceed SOMAXCONN.
int maximum_backlog() {
  std::ifstream file("/proc/sys/net/core/somaxconn");
  int value = 0;
  // A file that is missing or unreadable, or that holds zero or less, falls back to SOMAXCONN.
  if (file >> value && value > 0) return value;
  return SOMAXCONN;
}

struct AddrinfoDeleter {
  void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

std::string system_error_text(int error) {
  return std::strerror(error);
}

}  // namespace

std::optional<std::string> start_sockets() {
  return std::nullopt;
}

std::optional<std::string> lookup_service_port(const std::string& name) {
  servent entry{};
  servent* found = nullptr;
  char scratch[1024];
  if (getservbyname_r(name.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) != 0 ||
      !found) {
    return std::nullopt;
  }
  // s_port is in network byte order, so ntohs gives the host-order number that is returned as
  // text.
  return std::to_string(ntohs(static_cast<uint16_t>(found->s_port)));
}

std::variant<UniqueSocket, std::string> listen_on(const std::string& host, const std::string& port,
                                                  bool wildcard) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  // With a null node and AI_PASSIVE, IPv6 gives the IPv6 any-address, which also takes IPv4
  // clients once IPV6_V6ONLY is cleared below.
  hints.ai_family = wildcard ? AF_INET6 : AF_UNSPEC;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(wildcard ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM means the reason is in errno rather than in the return code.
    std::string reason = rc == EAI_SYSTEM ? system_error_text(errno) : gai_strerror(rc);
    return "lookup " + host + ": " + reason;
  }
  std::unique_ptr<addrinfo, AddrinfoDeleter> list(found);
  // When the name gives several addresses, the first IPv4 one wins; if there is none, the list's
  // first is used.
  const addrinfo* chosen = preferred_address(list.get(), AF_INET);

  UniqueSocket sock(::socket(chosen->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return "socket: " + system_error_text(errno);
  // SO_REUSEADDR lets a restarted server bind while old connections on the port linger in
  // TIME_WAIT.
  int on = 1;
  ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (chosen->ai_family == AF_INET6 && wildcard) {
    // One socket for both families; some systems default to IPv6 only.
    int off = 0;
    ::setsockopt(sock.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (::bind(sock.get(), chosen->ai_addr, chosen->ai_addrlen) != 0) {
    return "bind: " + system_error_text(errno);
  }
  // The backlog read here may exceed SOMAXCONN on Linux.
  if (::listen(sock.get(), maximum_backlog()) != 0) {
    return "listen: " + system_error_text(errno);
  }
  return sock;
}

}  // namespace net
