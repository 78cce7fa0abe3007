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

// text's canonical form when it is an origin this product approves, else text
// itself: how entries another party wrote are compared with ours.
std::string comparable_entry(std::string_view text);

}  // namespace site_policy
