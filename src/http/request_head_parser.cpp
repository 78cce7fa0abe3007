#include "http/request_head_parser.hpp"

namespace http {

RequestHeadParser::RequestHeadParser() {
  header_limit(kRequestHeadLimit);
  body_limit(boost::none);
}

void RequestHeadParser::on_request_impl(boost::beast::http::verb, string_view method,
                                        string_view target, int version, error_code&) {
  method_.assign(method.data(), method.size());
  target_.assign(target.data(), target.size());
  version_ = version;
}

void RequestHeadParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = boost::beast::http::error::bad_version;
}

void RequestHeadParser::on_field_impl(boost::beast::http::field, string_view name,
                                      string_view value, error_code&) {
  headers_.add(std::string_view(name.data(), name.size()),
               std::string_view(value.data(), value.size()));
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
