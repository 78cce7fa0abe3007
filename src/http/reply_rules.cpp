/*
 * Turns what a handler left in its writer into the reply head: adds Date and a sniffed
 * Content-Type, then picks the body framing from the status, method and protocol.
 */
#include "http/reply_rules.hpp"

#include <string>

#include "http/content_sniffing.hpp"
#include "http/http_date.hpp"

namespace http {

namespace {

bool body_allowed_for_status(int status) {
  return !(status >= 100 && status <= 199) && status != 204 && status != 304;
}

}  // namespace

ReplyHead finish_reply(ResponseWriter& writer, std::string_view method, Protocol protocol) {
  ReplyHead head;
  head.status = writer.status();
  head.headers = std::move(writer.committed_header());
  Headers& h = head.headers;
  const std::string& body = writer.body();
  const bool is_head = method == "HEAD";
  const bool body_allowed = body_allowed_for_status(head.status);

  if (!h.has("Date")) h.add("Date", cached_http_date());

  if (body_allowed && !body.empty() && !h.has("Content-Type") && !h.has("Transfer-Encoding")) {
    auto encoding = h.get("Content-Encoding");
    // The body is sniffed only when Content-Encoding is absent or empty.
    if (!encoding || encoding->empty()) h.add("Content-Type", detect_content_type(body));
  }

  if (!body_allowed) {
    head.framing = BodyFraming::none;
    return head;
  }
  // A Content-Length set by the handler stays as it is; for HEAD the field remains but no body is
  // sent.
  if (h.has("Content-Length")) {
    head.framing = is_head ? BodyFraming::none : BodyFraming::content_length;
    return head;
  }
  const bool whole_body_known = protocol == Protocol::http2 || body.size() <= kContentLengthLimit;
  // An empty HEAD body gets no "Content-Length: 0". A 3,000-byte GET body over HTTP/1.1 falls
  // through to chunked coding.
  if (whole_body_known && (!body.empty() || !is_head)) {
    h.add("Content-Length", std::to_string(body.size()));
    head.framing = is_head ? BodyFraming::none : BodyFraming::content_length;
    return head;
  }
  // Non-HEAD HTTP/2 has already returned above, so the final branch is reached only by HTTP/1.0,
  // which ends the body at connection close.
  if (is_head) {
    head.framing = BodyFraming::none;
  } else if (protocol == Protocol::http1_1) {
    h.add("Transfer-Encoding", "chunked");
    head.framing = BodyFraming::chunked;
  } else {
    head.framing = BodyFraming::until_close;
  }
  return head;
}

}  // namespace http
