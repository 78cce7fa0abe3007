/*
 * Converts between OpenSSL objects and PEM text through in-memory BIOs: encoders write into a
 * growable memory BIO and copy its bytes out as a string, while decoders read from a BIO laid over
 * the caller's text. Encoding failures throw through succeed_or_throw. Decoding answers null
 * instead, and clears OpenSSL's error queue so that a later failure is not reported with this
 * one's reason.
 */
#include "pem_text.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace certificate {

namespace {

BioPtr reading_bio(std::string_view text) {
  // The memory BIO reads the caller's bytes in place rather than copying them, so the text must
  // stay alive while the BIO is used.
  return made_or_throw(BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))),
                       "cannot read PEM text");
}

BioPtr writing_bio() {
  return made_or_throw(BioPtr(BIO_new(BIO_s_mem())), "cannot write PEM text");
}

std::string contents(BIO* bio) {
  char* data = nullptr;
  // The BIO's buffer is not NUL-terminated, so the string is built from the returned length;
  // copying it keeps the text valid after the BIO is freed.
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace

std::string certificate_pem(X509* certificate) {
  BioPtr bio = writing_bio();
  succeed_or_throw(PEM_write_bio_X509(bio.get(), certificate), "cannot encode a certificate");
  return contents(bio.get());
}

std::string private_key_pem(EVP_PKEY* key) {
  BioPtr bio = writing_bio();
  succeed_or_throw(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
                   "cannot encode a private key");
  return contents(bio.get());
}

X509Ptr first_certificate(std::string_view pem) {
  BioPtr bio = reading_bio(pem);
  X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  // A failed read leaves errors queued, and throw_openssl_failure reports the earliest queued
  // error, so they are cleared here.
  ERR_clear_error();
  return certificate;
}

EvpPkeyPtr private_key(std::string_view pem) {
  BioPtr bio = reading_bio(pem);
  // An empty pass phrase, so that an encrypted key fails here instead of
  // prompting on a terminal nobody watches.
  EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
  ERR_clear_error();
  return key;
}

std::string iso_time(const ASN1_TIME* time) {
  BioPtr bio = writing_bio();
  succeed_or_throw(ASN1_TIME_print_ex(bio.get(), time, ASN1_DTFLGS_ISO8601), "cannot print a time");
  return contents(bio.get());
}

}  // namespace certificate
