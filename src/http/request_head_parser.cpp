#include "http/request_head_parser.hpp"

#include <boost/beast/http/error.hpp>

#include "http/headers.hpp"
#include "http/held_request_bytes.hpp"

namespace http {

namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

RequestHeadParser::RequestHeadParser() {
  header_limit(kRequestHeadLimit);
  body_limit(boost::none);
}

std::size_t RequestHeadParser::put_head(boost::asio::const_buffer buffered,
                                        boost::beast::error_code& ec) {
  const bool head_was_done = is_header_done();
  const std::size_t used = put(buffered, ec);
  if (head_was_done) return used;
  if (ec == boost::beast::http::error::bad_transfer_encoding && !unsupported_transfer_coding_) {
    // Beast parses the fields only once the whole head is buffered, and
    // stops at the start of the one it refuses.
    judge_refused_transfer_encoding(
        std::string_view(static_cast<const char*>(buffered.data()) + used, buffered.size() - used));
  }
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

void RequestHeadParser::on_field_impl(boost::beast::http::field kind, string_view name,
                                      string_view value, error_code& ec) {
  headers_.add(std::string_view(name.data(), name.size()),
               std::string_view(value.data(), value.size()));
  held_bytes_ += name.size() + value.size() + kHeldFieldCost;
  if (kind == boost::beast::http::field::transfer_encoding &&
      !add_transfer_codings(std::string_view(value.data(), value.size()))) {
    // Later fields cannot make the list a lone "chunked" again.
    unsupported_transfer_coding_ = true;
    ec = boost::beast::http::error::bad_transfer_encoding;
  }
}

// Only a lone "chunked" tells where the body ends: a coding we cannot undo
// leaves the body's length unknown, and "chunked" anywhere but alone (twice,
// or before or after another) is how one request is smuggled inside
// another. An empty element counts too: "chunked," is not "chunked".
bool RequestHeadParser::add_transfer_codings(std::string_view value) {
  for (;;) {
    const size_t comma = value.find(',');
    ++transfer_codings_;
    if (transfer_codings_ > 1 ||
        !equals_ignoring_case(trim_blanks(value.substr(0, comma)), "chunked"))
      return false;
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

// After an earlier Transfer-Encoding field, any further one makes the list
// longer than a lone "chunked". After Content-Length, a lone "chunked" stays
// Beast's conflict of framings, a malformed request; any other coding is not
// implemented, whichever field comes first.
void RequestHeadParser::judge_refused_transfer_encoding(std::string_view field) {
  if (transfer_codings_ > 0) {
    unsupported_transfer_coding_ = true;
    return;
  }
  field = field.substr(0, field.find("\r\n"));
  const size_t colon = field.find(':');
  if (colon == std::string_view::npos) return;
  unsupported_transfer_coding_ = !add_transfer_codings(trim_blanks(field.substr(colon + 1)));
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
