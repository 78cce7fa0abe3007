#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/reply_rules.hpp"

namespace http {

// A reply as HTTP/1.1 puts it on the wire: `first` goes out first (the head,
// and with it a small body or a chunked body's size line); then `body` when it
// goes apart, then the last chunk when chunked.
struct Http1ReplyBytes {
  std::string first;
  bool body_apart = false;
  bool chunked = false;
};

// A chunked body's end, after its one chunk.
inline constexpr std::string_view kHttp1LastChunk = "\r\n0\r\n\r\n";

// The head as written (status line, fields cleaned of line breaks, blank
// line), with the body or its chunk size line after it where they fit.
Http1ReplyBytes frame_http1_reply(const ReplyHead& head, const std::string& body);

}  // namespace http
