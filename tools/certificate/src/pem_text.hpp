#pragma once

#include <string>
#include <string_view>

#include "openssl_objects.hpp"

namespace certificate {

std::string certificate_pem(X509* certificate);

// PKCS #8, unencrypted: the form the server and every TLS tool read.
std::string private_key_pem(EVP_PKEY* key);

// The first certificate of a PEM text, or null when there is none.
X509Ptr first_certificate(std::string_view pem);

// The private key of a PEM text, or null when there is none.
EvpPkeyPtr private_key(std::string_view pem);

// "2027-01-17 09:00:00Z".
std::string iso_time(const ASN1_TIME* time);

}  // namespace certificate
