#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net {

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port" at its last colon, a bracketed IPv6 host unwrapped;
// returns the reason when the address is malformed.
std::optional<std::string> split_host_port(std::string_view address, HostPort& out);

// True for the hosts that mean every local address.
bool is_wildcard_host(std::string_view host);

}  // namespace net
