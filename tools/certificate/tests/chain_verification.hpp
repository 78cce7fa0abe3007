#pragma once

#include <string>

#include "openssl_objects.hpp"

// Verifies the chain in chain_pem (leaf first) as a TLS client does that
// trusts only authority and asked for name (a DNS name or an IP address).
// Answers X509_V_OK or OpenSSL's verification error.
int verify_chain_for(const std::string& chain_pem, X509* authority, const std::string& name);
