/*
 * Turns a "host:port" text into a listening socket: the address is split, the platform's sockets
 * are started, a named port is made numeric, and then the platform layer binds and listens. Each
 * failure comes back prefixed with "listen tcp ADDRESS: ".
 */
#include "net/listener.hpp"

#include <optional>
#include <utility>

#include "net/listen_address.hpp"
#include "net/listener_platform.hpp"

namespace net {

namespace {

// A port is a number or a service name from the services database.
std::optional<std::string> resolve_port(const std::string& port) {
  if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) {
    // Refusing more than five digits before stoul keeps a long digit string from overflowing it;
    // "65536" passes the length test and fails the range test.
    if (port.size() > 5 || std::stoul(port) > 65535) return std::nullopt;
    return port;
  }
  return lookup_service_port(port);
}

}  // namespace

std::variant<UniqueSocket, std::string> open_listener(std::string_view address) {
  const std::string prefix = "listen tcp " + std::string(address) + ": ";
  HostPort hp;
  if (auto error = split_host_port(address, hp)) return prefix + *error;
  if (auto error = start_sockets()) return prefix + "socket: " + *error;

  auto port = resolve_port(hp.port);
  if (!port) return prefix + "lookup tcp/" + hp.port + ": unknown port";

  auto listening = listen_on(hp.host, *port, is_wildcard_host(hp.host));
  if (auto* error = std::get_if<std::string>(&listening)) return prefix + *error;
  return std::move(std::get<UniqueSocket>(listening));
}

}  // namespace net
