#include "http/http1_wire.hpp"

#include <cstdio>

#include "http/headers.hpp"
#include "http/status_text.hpp"

namespace http {

namespace {

// A body up to this size goes out in the same write as the head.
constexpr size_t kBodyInSameWrite = 16 * 1024;
constexpr size_t kSizeLine = 32;

// `room_after` is what the caller appends to the head in the same write: the
// string is allocated once, at its final size.
std::string serialize_head(const ReplyHead& head, size_t room_after) {
  size_t size = 32 + room_after;
  for (const auto& [name, value] : head.headers.fields()) size += name.size() + value.size() + 4;
  std::string out;
  out.reserve(size);
  out.append("HTTP/1.1 ");
  out.append(std::to_string(head.status));
  out.push_back(' ');
  out.append(status_text(head.status));
  out.append("\r\n");
  for (const auto& [name, value] : head.headers.fields()) {
    append_field_text(out, name);
    out.append(": ");
    append_field_text(out, value);
    out.append("\r\n");
  }
  out.append("\r\n");
  return out;
}

}  // namespace

Http1ReplyBytes frame_http1_reply(const ReplyHead& head, const std::string& body) {
  Http1ReplyBytes reply;
  reply.chunked = head.framing == BodyFraming::chunked;
  reply.body_apart =
      reply.chunked || (head.framing != BodyFraming::none && body.size() > kBodyInSameWrite);
  const size_t room_after = reply.chunked                                            ? kSizeLine
                            : head.framing != BodyFraming::none && !reply.body_apart ? body.size()
                                                                                     : 0;
  reply.first = serialize_head(head, room_after);
  if (reply.chunked) {
    char size_line[kSizeLine];
    int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", body.size());
    reply.first.append(size_line, static_cast<size_t>(n));
  } else if (head.framing != BodyFraming::none && !reply.body_apart) {
    reply.first.append(body);
  }
  return reply;
}

}  // namespace http
