#pragma once

#include <memory>
#include <string>

#include "http/connection_context.hpp"
#include "tls/tls_stream.hpp"

namespace http {

// Serves HTTP/1.x requests on an established TLS stream, one after another
// (pipelined requests are answered in order), until the client closes, asks
// to close, or a request cannot be served. Returns at once: the connection
// goes on on the stream's executor, which it then owns; a client that hangs
// up while its handler waits cancels the handler.
void serve_http1(std::unique_ptr<tls::TlsStream> stream, const ConnectionContext& context,
                 std::string remote_addr);

}  // namespace http
