#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "tls/openssl_handles.hpp"

namespace certificate {

using tls::EvpPkeyPtr;
using tls::X509Ptr;

using BioPtr = std::unique_ptr<BIO, tls::OpenSslDeleter<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, tls::OpenSslDeleter<BN_free>>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, tls::OpenSslDeleter<ASN1_INTEGER_free>>;
using Asn1TimePtr = std::unique_ptr<ASN1_TIME, tls::OpenSslDeleter<ASN1_TIME_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, tls::OpenSslDeleter<X509_EXTENSION_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, tls::OpenSslDeleter<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, tls::OpenSslDeleter<X509_STORE_CTX_free>>;

// Throws std::runtime_error naming what failed, with the reason OpenSSL queued
// for it (and clears OpenSSL's error queue, so the next failure reads fresh).
[[noreturn]] void throw_openssl_failure(const std::string& what);

// The pointer itself, or a throw naming what could not be made.
template <typename Pointer>
Pointer made_or_throw(Pointer pointer, const char* what) {
  if (!pointer) throw_openssl_failure(what);
  return pointer;
}

inline void succeed_or_throw(int result, const char* what) {
  if (result != 1) throw_openssl_failure(what);
}

}  // namespace certificate
