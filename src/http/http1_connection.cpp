#include "http/http1_connection.hpp"

#include "http/http1_connection_loop.hpp"

namespace http {

// The server's one instance of the loop: over TLS.
void serve_http1(std::unique_ptr<tls::TlsStream> stream, const ConnectionContext& context,
                 std::string remote_addr, std::unique_ptr<ConnectionActivity> activity) {
  serve_http1_on(std::move(stream), context, std::move(remote_addr), std::move(activity));
}

}  // namespace http
