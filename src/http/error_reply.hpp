#pragma once

#include <string>
#include <string_view>

#include "http/response_writer.hpp"

namespace http {

// The standard plain-text error reply, shared by the server and the handlers:
// the text followed by a line feed, marked so that browsers do not sniff it
// into something else.
void error_reply(ResponseWriter& w, std::string_view text, int status);

// The replies the server writes itself, before or instead of a handler. Each
// is written exactly as the platform this server behaves like writes it, down
// to the header fields and their order: clients and scripts that met that
// server see the same bytes from this one. They differ from error_reply on
// purpose: no line feed after the text, no nosniff field, and over HTTP/1.1
// no Date, because that server writes these from its connection code, not
// through a handler's writer.

// The texts, which are also the bodies.
inline constexpr std::string_view kBadRequestText = "400 Bad Request";
inline constexpr std::string_view kHeadTooLargeText = "431 Request Header Fields Too Large";

// HTTP/1.1 raw replies, each followed by the connection's close. Their head is
// one status line, Content-Type and Connection: close; the body is the status
// line's own text, with a detail after ": " where the reason is worth telling.
inline constexpr std::string_view kHttp1BadRequestReply =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n400 Bad Request";
inline constexpr std::string_view kHttp1HeadTooLargeReply =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n431 Request Header Fields Too Large";
inline constexpr std::string_view kHttp1MissingHostReply =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n400 Bad Request: missing required Host header";
inline constexpr std::string_view kHttp1TooManyHostsReply =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n400 Bad Request: too many Host headers";
// A transfer coding other than a lone "chunked": the body's end is unknown,
// so nothing after the head can be read as a request. A text of its own that
// does not echo the coding, as that server's.
inline constexpr std::string_view kHttp1UnsupportedCodingReply =
    "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\nUnsupported transfer encoding";
// Past the budget of held request bytes, which that server does not have: in
// the layout of the others, with the time to wait, since the client may try
// again once requests waiting now have been answered.
inline constexpr std::string_view kHttp1OverBudgetReply =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Retry-After: 1\r\nConnection: close\r\n\r\n"
    "503 Service Unavailable: too many requests held at once";

// Plain HTTP sent to the TLS port: written unencrypted before any handshake,
// as HTTP/1.0 with no header field, whatever the client spoke.
inline constexpr std::string_view kPlainHttpReply =
    "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n";

}  // namespace http
