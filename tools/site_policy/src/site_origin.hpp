#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace site_policy {

// A web site an administrator lets reach this workstation's service without
// the browser asking its user: "https://shop.example" or "http://10.0.0.5:8080".
struct SiteOrigin {
  std::string text;  // canonical: scheme and host in lower case, no default port
};
struct RefusedOrigin {
  std::string reason;  // names the text given and what is wrong with it
};
using OriginParse = std::variant<SiteOrigin, RefusedOrigin>;

// One origin as a browser's URL-pattern policy takes it, held to what this
// product approves: scheme http or https, a host (a DNS name, an IPv4 address
// or an IPv6 one in brackets), an optional port from 1 to 65535, and nothing
// after it: no path, query, fragment or user name. The patterns' wildcards
// ("*", "[*.]example.com") are refused: approving every site, or every host
// of a domain, is a decision for the browser's own policy tools, not for an
// installer's property.
OriginParse parse_site_origin(std::string_view text);

struct SiteList {
  std::vector<std::string> origins;  // canonical, each once, in the order given
};
struct RefusedSites {
  std::vector<std::string> reasons;  // one per refused origin
};
using SiteListParse = std::variant<SiteList, RefusedSites>;

// Origins separated by blanks (spaces, tabs, line breaks), as an installer's
// property gives them. A list with any refused origin is refused whole.
SiteListParse parse_site_list(std::string_view text);

// Every text in texts, each parsed; refused when any one is.
SiteListParse parse_site_list(const std::vector<std::string>& texts);

// The host of a canonical origin as a list of host names takes it (Firefox's
// SkipDomains): "shop.example" of "https://shop.example:8443", an IPv6
// address without its brackets.
std::string origin_host(std::string_view origin);

// The hosts of canonical origins, each once, in their order.
std::vector<std::string> origin_hosts(const std::vector<std::string>& origins);

// Whether text is a host this product approves (a DNS name or an IPv4 address
// in the form parse_site_origin keeps, or an IPv6 address without brackets),
// in lower case: what a host list of ours may hold.
bool is_site_host(std::string_view text);

// text's canonical form when it is an origin this product approves, its lower
// case when it is such a host, else text itself: how entries another party
// wrote are compared with ours.
std::string comparable_entry(std::string_view text);

}  // namespace site_policy
