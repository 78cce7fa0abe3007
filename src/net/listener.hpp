#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "net/unique_socket.hpp"

namespace net {

// Opens a close-on-exec, non-blocking TCP socket listening on "host:port"
// with the system's largest backlog. A name resolving to several addresses
// uses the first IPv4 one; a wildcard host ("", "0.0.0.0", "::") gives one
// socket taking IPv4 and IPv6 clients. Errors read "listen tcp ADDRESS: ...".
std::variant<UniqueSocket, std::string> open_listener(std::string_view address);

}  // namespace net
