#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/request.hpp"

namespace http {

// Fields that describe one hop of HTTP/1.x and have no place in HTTP/2,
// whatever their case. ("te" is one too, but a request may carry it as
// "trailers".)
bool is_connection_specific(std::string_view name);

// The field rules of an HTTP/2 request that the server checks itself, as the
// library's own checks would reset a non-OPTIONS "*" request that deserves a
// 400 answer: the pseudo-header fields (each known one at most once, before
// any other field, :method, :scheme and a non-empty :path present, neither
// :scheme nor :path on CONNECT), field names and values, no connection-specific
// fields, "te" only as "trailers", a single numeric content-length, and no
// pseudo-header field among the trailers.
class Http2RequestFields {
 public:
  explicit Http2RequestFields(Request& request) : request_(request) {}

  // Takes a field of the header section, recording it in the request.
  void add(std::string_view name, std::string_view value);
  // Takes a trailer field: checked, not kept, as no handler reads trailers.
  void add_trailer(std::string_view name, std::string_view value);

  // Whether the header section taken so far makes a well-formed request.
  bool header_section_valid() const;
  bool trailers_valid() const { return trailers_valid_; }
  // The declared body length, if any.
  std::optional<std::uint64_t> content_length() const { return content_length_; }

 private:
  bool accept(std::string_view name, std::string_view value);
  bool accept_pseudo(std::string_view name, std::string_view value);
  bool accept_regular(std::string_view name, std::string_view value);

  Request& request_;
  bool valid_ = true;
  bool trailers_valid_ = true;
  bool seen_regular_field_ = false;
  bool seen_method_ = false;
  bool seen_path_ = false;
  bool seen_scheme_ = false;
  bool seen_authority_ = false;
  std::optional<std::uint64_t> content_length_;
};

}  // namespace http
