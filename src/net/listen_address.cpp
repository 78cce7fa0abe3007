/*
 * Splits "host:port" at the last colon and strips the brackets from a bracketed host. A bare host
 * containing a colon or a bracket is rejected. It returns the error text, or nullopt once out is
 * filled. An empty host or port is not rejected.
 */
#include "net/listen_address.hpp"

namespace net {

std::optional<std::string> split_host_port(std::string_view address, HostPort& out) {
  // rfind splits "[::1]:8080" into the host "[::1]" and the port "8080".
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return "address " + std::string(address) + ": missing port in address";
  std::string_view host = address.substr(0, colon);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return "address " + std::string(address) + ": missing ']' in address";
    // "[::1]" becomes "::1".
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return "address " + std::string(address) + ": too many colons in address";
  } else if (host.find_first_of("[]") != std::string_view::npos) {
    return "address " + std::string(address) + ": unexpected '[' in address";
  }
  out.host = std::string(host);
  out.port = std::string(address.substr(colon + 1));
  return std::nullopt;
}

bool is_wildcard_host(std::string_view host) {
  // Empty means every interface, as do the IPv4 and IPv6 any-addresses.
  return host.empty() || host == "0.0.0.0" || host == "::";
}

}  // namespace net
