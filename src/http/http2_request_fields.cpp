/*
 * Checks an HTTP/2 request's fields one at a time as they arrive, fills in the request from them,
 * and clears a validity flag at the first field that breaks the rules. Pseudo-fields must come
 * before every regular field, each at most once. header_section_valid then checks which
 * pseudo-fields were present: CONNECT needs :authority and neither :scheme nor :path, and every
 * other method needs :method, :scheme and :path. Trailers are checked on their own and only clear
 * their own flag.
 */
#include "http/http2_request_fields.hpp"

#include <nghttp2/nghttp2.h>

#include <utility>

#include "http/headers.hpp"

namespace http {

namespace {

const uint8_t* bytes(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// Digits only: a sign, blanks or a list would each be read differently by
// someone along the way.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  // Eighteen digits at most keep value * 10 + digit below 2^64, since 999,999,999,999,999,999 fits
  // in it, so the loop needs no overflow check.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

bool is_connection_specific(std::string_view name) {
  for (std::string_view field :
       {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"}) {
    if (equals_ignoring_case(name, field)) return true;
  }
  return false;
}

void Http2RequestFields::add(std::string_view name, std::string_view value) {
  // Once one field fails, later fields are not looked at, so request_ holds only the fields that
  // came before the failure.
  if (valid_ && !accept(name, value)) valid_ = false;
}

void Http2RequestFields::add_trailer(std::string_view name, std::string_view value) {
  const bool pseudo = !name.empty() && name.front() == ':';
  if (pseudo || !nghttp2_check_header_name(bytes(name), name.size()) ||
      !nghttp2_check_header_value_rfc9113(bytes(value), value.size()) ||
      is_connection_specific(name)) {
    trailers_valid_ = false;
  }
}

bool Http2RequestFields::header_section_valid() const {
  if (!valid_) return false;
  if (request_.method == "CONNECT") return seen_authority_ && !seen_scheme_ && !seen_path_;
  return seen_method_ && seen_scheme_ && seen_path_;
}

bool Http2RequestFields::accept(std::string_view name, std::string_view value) {
  if (!name.empty() && name.front() == ':') {
    // A pseudo-field that comes after a regular field fails even when it is well formed.
    return !seen_regular_field_ && accept_pseudo(name, value);
  }
  seen_regular_field_ = true;
  return accept_regular(name, value);
}

bool Http2RequestFields::accept_pseudo(std::string_view name, std::string_view value) {
  // Returns true only the first time for a given flag and sets it, so a repeated pseudo-field
  // fails.
  auto first = [](bool& seen) { return !std::exchange(seen, true); };
  if (name == ":method") {
    if (!first(seen_method_) || !nghttp2_check_method(bytes(value), value.size())) return false;
    request_.method = value;
    return true;
  }
  if (name == ":path") {
    if (!first(seen_path_) || value.empty() || !nghttp2_check_path(bytes(value), value.size())) {
      return false;
    }
    request_.target = value;
    return true;
  }
  if (name == ":scheme") return first(seen_scheme_) && !value.empty();
  if (name == ":authority") {
    return first(seen_authority_) && nghttp2_check_authority(bytes(value), value.size());
  }
  // Any other pseudo-field name fails the whole section.
  return false;
}

bool Http2RequestFields::accept_regular(std::string_view name, std::string_view value) {
  // The name check also refuses upper case, which HTTP/2 forbids.
  if (!nghttp2_check_header_name(bytes(name), name.size()) ||
      !nghttp2_check_header_value_rfc9113(bytes(value), value.size()) ||
      is_connection_specific(name)) {
    return false;
  }
  // te is accepted only with the value "trailers", compared ignoring case.
  if (name == "te" && !equals_ignoring_case(value, "trailers")) return false;
  if (name == "content-length") {
    // A second content-length fails even when it repeats the same value.
    if (content_length_) return false;
    content_length_ = parse_length(value);
    if (!content_length_) return false;
  }
  request_.headers.add(name, value);
  return true;
}

}  // namespace http
