#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tls/openssl_handles.hpp"

namespace tls {

// The server's certificate chain and the private key of its first certificate.
struct TlsCredentials {
  std::vector<X509Ptr> chain;  // the server's own certificate first
  EvpPkeyPtr key;
};

// Decodes a certificate PEM text and a key PEM text and checks that the key
// belongs to the first certificate. On failure, the error is a "tls: ..." (or
// "x509: ...") text fit for the fatal start-up line.
std::variant<TlsCredentials, std::string> decode_tls_credentials(std::string_view cert_pem,
                                                                 std::string_view key_pem);

}  // namespace tls
