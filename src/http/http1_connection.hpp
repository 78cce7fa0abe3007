#pragma once

#include <memory>
#include <string>

#include "http/connection_activity.hpp"
#include "http/connection_context.hpp"
#include "tls/tls_stream.hpp"

namespace http {

// Serves HTTP/1.x requests on an established TLS stream, one after another
// (pipelined requests are answered in order), until the client closes, asks
// to close, or a request cannot be served. Returns at once: the connection
// goes on on the stream's executor, which it then owns; a client that hangs
// up while its handler waits cancels the handler. `activity`, if given, hears
// of each handler, and goes with the connection, before the stream.
void serve_http1(std::unique_ptr<tls::TlsStream> stream, const ConnectionContext& context,
                 std::string remote_addr, std::unique_ptr<ConnectionActivity> activity = nullptr);

}  // namespace http
