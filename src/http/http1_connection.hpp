#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <string>

#include "http/connection_context.hpp"
#include "tls/tls_stream.hpp"

namespace http {

namespace asio = boost::asio;

// Serves HTTP/1.x requests on an established TLS stream, one after another
// (pipelined requests are answered in order), until the client closes, asks
// to close, or a request cannot be served. The calling coroutine must have
// been spawned bound to `hangup`'s slot: a client that hangs up while its
// handler waits is signalled there, which cancels the handler.
asio::awaitable<void> serve_http1(tls::TlsStream& stream, const ConnectionContext& context,
                                  const std::string& remote_addr,
                                  asio::cancellation_signal& hangup);

}  // namespace http
