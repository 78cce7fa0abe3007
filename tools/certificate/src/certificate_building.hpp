#pragma once

#include <chrono>

#include "openssl_objects.hpp"

namespace certificate {

using Clock = std::chrono::system_clock;
using Days = std::chrono::days;

// A new NIST P-256 key pair, the curve every browser accepts for both roles.
EvpPkeyPtr generate_p256_key();

// An unsigned version 3 certificate for key with a random positive 128-bit
// serial, valid from now for lifetime; issuer is set by the caller.
X509Ptr new_certificate(EVP_PKEY* key, Clock::time_point now, Days lifetime);

// Adds one extension written as in openssl's configuration files
// ("critical,CA:TRUE,pathlen:0"); issuer is the certificate itself for a
// self-signed one, since the authority key identifier is read from it.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value);

void sign_sha256(X509* certificate, EVP_PKEY* issuer_key);

}  // namespace certificate
