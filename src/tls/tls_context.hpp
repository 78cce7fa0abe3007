#pragma once

#include <string>
#include <variant>
#include <vector>

#include "tls/openssl_handles.hpp"
#include "tls/tls_credentials.hpp"

namespace tls {

// Application protocols in the server's order of preference ("h2",
// "http/1.1"); the server's order decides.
using AlpnProtocols = std::vector<std::string>;

// The one TLS context every connection shares: TLS 1.2 and 1.3 only, ECDHE
// suites only on 1.2, no client certificates, the given credentials and ALPN.
// `protocols` must outlive the context.
std::variant<SslCtxPtr, std::string> make_tls_context(TlsCredentials credentials,
                                                      const AlpnProtocols& protocols);

// The reason of the most recent OpenSSL failure on this thread, as "tls: ...".
std::string last_tls_error_text();

}  // namespace tls
