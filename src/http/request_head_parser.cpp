#include "http/request_head_parser.hpp"

#include <boost/beast/http/error.hpp>

#include "http/held_request_bytes.hpp"

namespace http {

RequestHeadParser::RequestHeadParser() {
  header_limit(kRequestHeadLimit);
  body_limit(boost::none);
}

std::size_t RequestHeadParser::put_head(boost::asio::const_buffer buffered,
                                        boost::beast::error_code& ec) {
  const bool head_was_done = is_header_done();
  const std::size_t used = put(buffered, ec);
  if (head_was_done) return used;
  head_bytes_ += used;
  // While the head is open, every buffered byte is part of it.
  const std::uint64_t head_so_far =
      is_header_done() ? head_bytes_ : head_bytes_ + (buffered.size() - used);
  if ((!ec || ec == boost::beast::http::error::need_more) && head_so_far > kRequestHeadLimit) {
    ec = boost::beast::http::error::header_limit;
  }
  return used;
}

void RequestHeadParser::on_request_impl(boost::beast::http::verb, string_view method,
                                        string_view target, int version, error_code&) {
  method_.assign(method.data(), method.size());
  target_.assign(target.data(), target.size());
  version_ = version;
  held_bytes_ += method.size() + target.size();
}

void RequestHeadParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = boost::beast::http::error::bad_version;
}

void RequestHeadParser::on_field_impl(boost::beast::http::field, string_view name,
                                      string_view value, error_code&) {
  headers_.add(std::string_view(name.data(), name.size()),
               std::string_view(value.data(), value.size()));
  held_bytes_ += name.size() + value.size() + kHeldFieldCost;
}

std::size_t RequestHeadParser::on_body_impl(string_view body, error_code&) {
  body_bytes_ += body.size();
  return body.size();
}

std::size_t RequestHeadParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  body_bytes_ += body.size();
  return body.size();
}

}  // namespace http
