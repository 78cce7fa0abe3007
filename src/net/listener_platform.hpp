#pragma once

#include <optional>
#include <string>
#include <variant>

#include "net/unique_socket.hpp"

// What opening a listener asks of the system; open_listener does the rest the
// same everywhere.
namespace net {

// Readies the system's sockets before the first is made; the reason when it
// cannot.
std::optional<std::string> start_sockets();

// The TCP port the services database gives `name`, as a number.
std::optional<std::string> lookup_service_port(const std::string& name);

// A socket listening on `host` at the numeric `port`, with the system's
// largest backlog; a wildcard host takes IPv4 and IPv6 clients on one socket.
// The error names the step that failed and why: "lookup HOST: ...",
// "socket: ...", "bind: ..." or "listen: ...".
std::variant<UniqueSocket, std::string> listen_on(const std::string& host, const std::string& port,
                                                  bool wildcard);

// Of a name's addresses, the first of `family`, else the first of all.
template <typename AddressInfo>
const AddressInfo* preferred_address(const AddressInfo* list, int family) {
  for (const AddressInfo* address = list; address; address = address->ai_next) {
    if (address->ai_family == family) return address;
  }
  return list;
}

}  // namespace net
