/*
 * Checks site origin text and reduces it to one canonical form, with scheme and host in lower case
 * and the default port dropped, or to a reason naming what is wrong. parse_site_origin checks the
 * characters, the scheme and that nothing follows the authority. It then checks the host as a
 * bracketed IPv6 address, an IPv4 address or a DNS name, and last the port, with the anonymous
 * helpers judging each part. The list parsers run it over each word and refuse the whole list when
 * any origin fails. origin_host, is_site_host and comparable_entry read canonical origins back or
 * measure other text against the same parse.
 */
#include "site_origin.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace site_policy {

namespace {

// The white space refused inside an origin and separating the words of a site list.
constexpr std::string_view blanks = " \t\r\n\v\f";
// What a DNS name may hold at most (RFC 1035), in labels and in all.
constexpr size_t longest_label = 63;
constexpr size_t longest_name = 253;

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f');
}
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// Keeps empty pieces, which callers use to refuse empty labels and groups: "a..b" gives "a", "",
// "b", and "" gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// At most five digits, leading zeros allowed: "08080" gives 8080, while "000080", or "65536" with
// most 65535, gives nothing.
std::optional<unsigned> number_at_most(std::string_view digits, unsigned most) {
  if (!all_digits(digits) || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (value > most) return std::nullopt;
  return value;
}

bool is_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.size() != 4) return false;
  return std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
    // A leading zero reads as octal to some parsers: refused rather than guessed.
    return part.size() <= 3 && number_at_most(part, 255) && (part.size() == 1 || part[0] != '0');
  });
}

// The text between the brackets, lower case: eight groups of up to four hex
// digits, "::" once for a run of zero groups, an IPv4 address in the last two.
bool is_ipv6(std::string_view address) {
  // A second "::" would leave unclear how many zero groups each stands for.
  size_t elided = address.find("::");
  if (elided != std::string_view::npos &&
      address.find("::", elided + 1) != std::string_view::npos) {
    return false;
  }
  // Adds the groups of one side to count; an IPv4 tail counts as two and is allowed only as the
  // last group of the right side or of an address without "::".
  auto groups_of = [](std::string_view side, int& count, bool may_end_in_ipv4) {
    if (side.empty()) return true;
    auto groups = split(side, ':');
    for (size_t i = 0; i < groups.size(); ++i) {
      std::string_view group = groups[i];
      if (may_end_in_ipv4 && i + 1 == groups.size() && group.find('.') != std::string_view::npos) {
        if (!is_ipv4(group)) return false;
        count += 2;
        continue;
      }
      if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), is_hex)) {
        return false;
      }
      ++count;
    }
    return true;
  };
  int count = 0;
  if (elided == std::string_view::npos) {
    return groups_of(address, count, true) && count == 8;
  }
  // With "::" standing for at least one zero group, the written groups total at most seven:
  // "2001:db8::1" counts 3, and "::" alone counts 0.
  return groups_of(address.substr(0, elided), count, false) &&
         groups_of(address.substr(elided + 2), count, true) && count <= 7;
}

// Why host (lower case, not bracketed) is no DNS name, or nothing when it is one.
std::optional<std::string> dns_name_problem(std::string_view host) {
  if (host.size() > longest_name) return "the host name is longer than 253 characters";
  if (host.back() == '.') return "the host name ends in a dot";
  for (std::string_view label : split(host, '.')) {
    if (label.empty()) return "the host name has an empty label";
    if (label.size() > longest_label)
      return "a label of the host name is longer than 63 characters";
    if (label.front() == '-' || label.back() == '-') {
      return "a label of the host name begins or ends with \"-\"";
    }
    for (char c : label) {
      if (!is_digit(c) && !(c >= 'a' && c <= 'z') && c != '-') {
        return "the host name holds \"" + std::string(1, c) + "\"";
      }
    }
  }
  return std::nullopt;
}

RefusedOrigin refused(std::string_view text, std::string_view problem) {
  return RefusedOrigin{"\"" + std::string(text) +
                       "\" is not a site origin: " + std::string(problem)};
}

}  // namespace

OriginParse parse_site_origin(std::string_view text) {
  if (text.empty()) return refused(text, "it is empty");
  if (text.find_first_of(blanks) != std::string_view::npos) {
    return refused(text, "it holds white space");
  }
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return refused(text, "it holds characters beyond ASCII (give a host name in its xn-- form)");
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return refused(text, "it holds a control character");
    }
  }
  size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) {
    return refused(text, "it has no scheme (give it as https://HOST or http://HOST)");
  }
  std::string scheme = lowered(text.substr(0, scheme_end));
  if (scheme != "https" && scheme != "http") {
    return refused(text, "its scheme is not https or http");
  }
  std::string_view rest = text.substr(scheme_end + 3);
  size_t authority_end = rest.find_first_of("/?#");
  if (authority_end != std::string_view::npos) {
    const char* part = rest[authority_end] == '/'   ? "a path"
                       : rest[authority_end] == '?' ? "a query"
                                                    : "a fragment";
    return refused(text, std::string("it has ") + part +
                             " (give the scheme, host and port alone, as " + scheme + "://" +
                             std::string(rest.substr(0, authority_end)) + ")");
  }
  std::string authority = lowered(rest);
  if (authority.find('@') != std::string::npos) return refused(text, "it names a user");
  if (authority.find('*') != std::string::npos) {
    return refused(text, "wildcards are not taken: name each site");
  }

  std::string host;
  std::string_view port_text;
  bool port_given = false;
  // The brackets stay in the canonical host, and only ":" and a port may follow "]".
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return refused(text, "its IPv6 address has no closing \"]\"");
    if (!is_ipv6(std::string_view(authority).substr(1, close - 1))) {
      return refused(text, "its host is not an IPv6 address");
    }
    host = authority.substr(0, close + 1);
    std::string_view after = std::string_view(authority).substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return refused(text, "something follows its IPv6 address");
      port_given = true;
      port_text = after.substr(1);
    }
  } else {
    // The first ":" starts the port, so an unbracketed IPv6 address is refused by the host or port
    // checks below.
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port_given = true;
      port_text = std::string_view(authority).substr(colon + 1);
    }
    if (host.empty()) return refused(text, "it has no host");
    // With no dot, rfind gives npos and npos + 1 wraps to 0, so the whole host is the last label.
    std::string_view last_label = std::string_view(host).substr(host.rfind('.') + 1);
    // A name whose last label is a number is read as an IPv4 address by browsers.
    if (all_digits(last_label) || (last_label.starts_with("0x") && last_label.size() > 2)) {
      if (!is_ipv4(host)) return refused(text, "its host is not an IPv4 address of four numbers");
    } else if (auto problem = dns_name_problem(host)) {
      return refused(text, *problem);
    }
  }

  std::string canonical = scheme + "://" + host;
  if (port_given) {
    auto port = number_at_most(port_text, 65535);
    if (!port || *port == 0) return refused(text, "its port is not a number from 1 to 65535");
    unsigned default_port = scheme == "https" ? 443 : 80;
    if (*port != default_port) canonical += ":" + std::to_string(*port);
  }
  return SiteOrigin{canonical};
}

SiteListParse parse_site_list(const std::vector<std::string>& texts) {
  SiteList list;
  RefusedSites refusals;
  for (const std::string& text : texts) {
    OriginParse parsed = parse_site_origin(text);
    if (auto* bad = std::get_if<RefusedOrigin>(&parsed)) {
      refusals.reasons.push_back(bad->reason);
      continue;
    }
    std::string& origin = std::get<SiteOrigin>(parsed).text;
    if (std::find(list.origins.begin(), list.origins.end(), origin) == list.origins.end()) {
      list.origins.push_back(std::move(origin));
    }
  }
  if (!refusals.reasons.empty()) return refusals;
  return list;
}

// Runs of blanks separate words, so no empty word arises; all-blank text gives an empty list, not
// a refusal.
SiteListParse parse_site_list(std::string_view text) {
  std::vector<std::string> words;
  size_t start = text.find_first_not_of(blanks);
  while (start != std::string_view::npos) {
    size_t end = text.find_first_of(blanks, start);
    words.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    start = end == std::string_view::npos ? end : text.find_first_not_of(blanks, end);
  }
  return parse_site_list(words);
}

std::string origin_host(std::string_view origin) {
  std::string_view rest = origin.substr(origin.find("://") + 3);
  if (rest.starts_with('[')) return std::string(rest.substr(1, rest.find(']') - 1));
  return std::string(rest.substr(0, rest.find(':')));
}

// A host shared by origins that differ in scheme or port is kept once, in first-seen order.
std::vector<std::string> origin_hosts(const std::vector<std::string>& origins) {
  std::vector<std::string> hosts;
  for (const std::string& origin : origins) {
    std::string host = origin_host(origin);
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
  }
  return hosts;
}

// Wraps text as an https origin, adding brackets when it holds ":", and approves it only when
// parsing leaves it unchanged: "Shop.example" becomes "shop.example", and "shop.example:443" is no
// IPv6 address, so both fail.
bool is_site_host(std::string_view text) {
  if (text.empty() || text.find_first_of("[]/") != std::string_view::npos) return false;
  bool ipv6 = text.find(':') != std::string_view::npos;
  std::string origin = "https://" + (ipv6 ? "[" + std::string(text) + "]" : std::string(text));
  OriginParse parsed = parse_site_origin(origin);
  auto* approved = std::get_if<SiteOrigin>(&parsed);
  return approved && approved->text == origin;
}

std::string comparable_entry(std::string_view text) {
  OriginParse parsed = parse_site_origin(text);
  if (auto* origin = std::get_if<SiteOrigin>(&parsed)) return origin->text;
  std::string host = lowered(text);
  if (is_site_host(host)) return host;
  return std::string(text);
}

}  // namespace site_policy
