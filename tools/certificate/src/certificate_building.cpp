/*
 * Makes the parts every certificate here is built from: a P-256 key, an unsigned version 3
 * certificate with a random serial and a validity window, extensions parsed from
 * configuration-style text, and a SHA-256 signature. A caller makes the certificate with
 * new_certificate, then sets its names and adds extensions, and calls sign_sha256 last so the
 * signature covers them.
 */
#include "certificate_building.hpp"

#include <openssl/ec.h>
#include <openssl/evp.h>

namespace certificate {

EvpPkeyPtr generate_p256_key() {
  return made_or_throw(EvpPkeyPtr(EVP_EC_gen("P-256")), "cannot generate a P-256 key");
}

namespace {

void set_random_serial(X509* certificate) {
  BignumPtr number = made_or_throw(BignumPtr(BN_new()), "cannot make a serial number");
  // Zero is no valid serial; the draw is repeated in that (unlikely) case.
  do {
    // 128 random bits with neither end bit forced; BN_rand gives a nonnegative number, so once
    // nonzero the serial is positive.
    succeed_or_throw(BN_rand(number.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY),
                     "cannot draw a serial number");
  } while (BN_is_zero(number.get()));
  Asn1IntegerPtr serial = made_or_throw(Asn1IntegerPtr(BN_to_ASN1_INTEGER(number.get(), nullptr)),
                                        "cannot encode a serial number");
  succeed_or_throw(X509_set_serialNumber(certificate, serial.get()), "cannot set a serial number");
}

void set_time(ASN1_TIME* field, Clock::time_point when) {
  // Whole seconds since the system clock's epoch, with any fraction dropped; a lifetime of 3650
  // days moves notAfter 315,360,000 seconds past notBefore.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  if (!ASN1_TIME_set(field, static_cast<time_t>(seconds))) {
    throw_openssl_failure("cannot set a validity time");
  }
}

}  // namespace

X509Ptr new_certificate(EVP_PKEY* key, Clock::time_point now, Days lifetime) {
  X509Ptr certificate = made_or_throw(X509Ptr(X509_new()), "cannot make a certificate");
  succeed_or_throw(X509_set_version(certificate.get(), X509_VERSION_3),
                   "cannot set the certificate version");
  set_random_serial(certificate.get());
  set_time(X509_getm_notBefore(certificate.get()), now);
  set_time(X509_getm_notAfter(certificate.get()), now + lifetime);
  succeed_or_throw(X509_set_pubkey(certificate.get(), key), "cannot set the certificate's key");
  return certificate;
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // Without a configuration database only self-contained values work; the issuer and subject given
  // here are what "hash" and "keyid" read.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509ExtensionPtr extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
  if (!extension) throw_openssl_failure(std::string("cannot make the extension ") + value);
  succeed_or_throw(X509_add_ext(certificate, extension.get(), -1), "cannot add an extension");
}

void sign_sha256(X509* certificate, EVP_PKEY* issuer_key) {
  // X509_sign returns the signature's size on success and 0 or less on failure.
  if (X509_sign(certificate, issuer_key, EVP_sha256()) <= 0) {
    throw_openssl_failure("cannot sign the certificate");
  }
}

}  // namespace certificate
