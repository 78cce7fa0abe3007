/*
 * Splits a target into raw path, raw query and decoded path, first dropping an http or https
 * scheme together with its authority.
 */
#include "http/request_target.hpp"

#include <string>

#include "http/headers.hpp"
#include "http/percent_decoding.hpp"

namespace http {

bool split_target(std::string_view target, Request& request) {
  std::string_view rest = target;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (rest.size() > scheme.size() &&
        equals_ignoring_case(rest.substr(0, scheme.size()), scheme)) {
      rest.remove_prefix(scheme.size());
      auto slash = rest.find_first_of("/?");
      rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
      break;
    }
  }
  // A target of just "?q" passes, with an empty raw_path.
  if (rest.empty() || (rest.front() != '/' && rest.front() != '?')) return false;
  auto question = rest.find('?');
  request.raw_path = std::string(rest.substr(0, question));
  request.raw_query =
      question == std::string_view::npos ? "" : std::string(rest.substr(question + 1));
  auto decoded = percent_decode(request.raw_path, false);
  if (!decoded) return false;
  request.path = std::move(*decoded);
  return true;
}

}  // namespace http
