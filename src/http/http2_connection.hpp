#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "http/connection_activity.hpp"
#include "http/connection_context.hpp"
#include "tls/tls_stream.hpp"

namespace http {

namespace asio = boost::asio;

// Serves HTTP/2 on an established TLS stream whose ALPN chose "h2", until the
// client or a protocol failure ends the session, then closes the stream. Every
// request runs its handler as a coroutine of its own on the connection's
// executor, so slow requests on one connection overlap; one still running when
// the connection ends finishes on its own and its result is dropped.
// `activity`, if not null, hears of each stream's handler while the session
// lasts.
asio::awaitable<void> serve_http2(tls::TlsStream& stream, const ConnectionContext& context,
                                  const std::string& remote_addr,
                                  ConnectionActivity* activity = nullptr);

}  // namespace http
