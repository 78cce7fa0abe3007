#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/headers.hpp"
#include "server_bounds.hpp"

namespace http {

using bounds::kRequestHeadLimit;

// An HTTP/1.x request parser that keeps the head in our own types and drops
// the body as it arrives: no handler reads request bodies, and a field may be
// as long as the whole head limit allows.
class RequestHeadParser : public boost::beast::http::basic_parser<true> {
 public:
  RequestHeadParser();

  // Parses what is buffered of the request, as put() does, and fails with
  // error::header_limit once the head, counted from its first byte, is known
  // to be larger than kRequestHeadLimit. Beast's own limit applies to the
  // request line and to the fields each on their own, so without this count
  // a head could grow to twice the limit.
  std::size_t put_head(boost::asio::const_buffer buffered, boost::beast::error_code& ec);

  // The head asks for a transfer coding other than a lone "chunked" (over
  // all its Transfer-Encoding fields together): put_head failed with
  // error::bad_transfer_encoding, and the request is refused as not
  // implemented, not parsed as malformed. Beast alone would take a coding it
  // does not know as no body at all, and read that body as the next request.
  bool unsupported_transfer_coding() const { return unsupported_transfer_coding_; }

  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  int version() const { return version_; }
  Headers& headers() { return headers_; }
  // Body bytes parsed and dropped so far.
  std::uint64_t body_bytes() const { return body_bytes_; }
  // What the head parsed so far holds in memory, its texts and each field's
  // kHeldFieldCost.
  std::size_t held_bytes() const { return held_bytes_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override;
  void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                     error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  // One more Transfer-Encoding field; false once the codings are not a lone
  // "chunked".
  bool add_transfer_codings(std::string_view value);
  // Beast refuses a Transfer-Encoding field that follows Content-Length, or
  // another Transfer-Encoding, before it is handed to us: `field` is its line.
  void judge_refused_transfer_encoding(std::string_view field);

  std::string method_;
  std::string target_;
  int version_ = 11;
  Headers headers_;
  std::uint64_t body_bytes_ = 0;
  std::uint64_t head_bytes_ = 0;  // parsed so far, while the head is not done
  std::size_t held_bytes_ = 0;
  std::size_t transfer_codings_ = 0;  // list elements of every Transfer-Encoding field
  bool unsupported_transfer_coding_ = false;
};

}  // namespace http
