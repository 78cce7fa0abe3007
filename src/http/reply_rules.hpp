#pragma once

#include <string_view>

#include "http/headers.hpp"
#include "http/response_writer.hpp"

namespace http {

// How the body of a finished response travels.
enum class BodyFraming {
  none,            // no body on the wire (HEAD, 204, 304, 1xx)
  content_length,  // Content-Length is in the head
  chunked,         // HTTP/1.1 chunked transfer coding
  until_close,     // HTTP/1.0: the end of the connection ends the body
};

struct ReplyHead {
  int status = 200;
  Headers headers;
  BodyFraming framing = BodyFraming::content_length;
};

enum class Protocol { http1_0, http1_1, http2 };

// Applies the server's reply rules to what a handler left in its writer:
// the Date field, content sniffing of an untyped body, Content-Length for a
// body of up to 2,048 bytes (any size over HTTP/2, which frames its data),
// chunked coding above that over HTTP/1.1, and HEAD counted but not sent.
ReplyHead finish_reply(ResponseWriter& writer, std::string_view method, Protocol protocol);

// Bodies up to this size are sent with Content-Length over HTTP/1.x.
inline constexpr size_t kContentLengthLimit = 2048;

}  // namespace http
