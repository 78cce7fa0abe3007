#ifndef _WIN32

#include "net/listener.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "net/listen_address.hpp"

namespace net {

namespace {

// Linux caps listen()'s backlog at net.core.somaxconn, which may exceed SOMAXCONN.
int maximum_backlog() {
  std::ifstream file("/proc/sys/net/core/somaxconn");
  int value = 0;
  if (file >> value && value > 0) return value;
  return SOMAXCONN;
}

struct AddrinfoDeleter {
  void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

std::string system_error_text(int error) {
  return std::strerror(error);
}

// A port is a number or a service name from the services database.
std::optional<std::string> resolve_port(const std::string& port) {
  if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) {
    if (port.size() > 5 || std::stoul(port) > 65535) return std::nullopt;
    return port;
  }
  servent entry{};
  servent* found = nullptr;
  char scratch[1024];
  if (getservbyname_r(port.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) != 0 ||
      !found) {
    return std::nullopt;
  }
  return std::to_string(ntohs(static_cast<uint16_t>(found->s_port)));
}

}  // namespace

std::variant<UniqueSocket, std::string> open_listener(std::string_view address) {
  const std::string prefix = "listen tcp " + std::string(address) + ": ";
  HostPort hp;
  if (auto error = split_host_port(address, hp)) return prefix + *error;

  auto port = resolve_port(hp.port);
  if (!port) return prefix + "lookup tcp/" + hp.port + ": unknown port";

  const bool wildcard = is_wildcard_host(hp.host);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  hints.ai_family = wildcard ? AF_INET6 : AF_UNSPEC;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(wildcard ? nullptr : hp.host.c_str(), port->c_str(), &hints, &found);
  if (rc != 0) {
    std::string reason = rc == EAI_SYSTEM ? system_error_text(errno) : gai_strerror(rc);
    return prefix + "lookup " + hp.host + ": " + reason;
  }
  std::unique_ptr<addrinfo, AddrinfoDeleter> list(found);
  const addrinfo* chosen = list.get();
  for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      chosen = ai;
      break;
    }
  }

  UniqueSocket sock(::socket(chosen->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return prefix + "socket: " + system_error_text(errno);
  int on = 1;
  ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (chosen->ai_family == AF_INET6 && wildcard) {
    // One socket for both families; some systems default to IPv6 only.
    int off = 0;
    ::setsockopt(sock.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (::bind(sock.get(), chosen->ai_addr, chosen->ai_addrlen) != 0) {
    return prefix + "bind: " + system_error_text(errno);
  }
  if (::listen(sock.get(), maximum_backlog()) != 0) {
    return prefix + "listen: " + system_error_text(errno);
  }
  return sock;
}

}  // namespace net

#endif
