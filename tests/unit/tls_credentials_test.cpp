#include "tls/tls_credentials.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

namespace {

using tls::EvpPkeyPtr;
using tls::X509Ptr;

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

using BioPtr = std::unique_ptr<BIO, tls::OpenSslDeleter<BIO_free>>;

EvpPkeyPtr make_key(const char* kind) {
  if (std::string(kind) == "RSA")
    return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  if (std::string(kind) == "EC")
    return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, kind));
}

std::string certificate_pem(EVP_PKEY* key) {
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  X509_set_pubkey(cert.get(), key);
  const int id = EVP_PKEY_get_base_id(key);
  const EVP_MD* digest = id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448 ? nullptr : EVP_sha256();
  X509_sign(cert.get(), key, digest);
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert.get());
  return bio_text(bio.get());
}

enum class KeyForm { pkcs8, traditional };

std::string key_pem(EVP_PKEY* key, KeyForm form) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (form == KeyForm::pkcs8) {
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  }
  return bio_text(bio.get());
}

std::string error_of(std::string_view cert, std::string_view key) {
  auto result = tls::decode_tls_credentials(cert, key);
  auto* error = std::get_if<std::string>(&result);
  return error ? *error : "";
}

struct Pair {
  EvpPkeyPtr key;
  std::string cert;
};

const Pair& rsa_pair() {
  static Pair pair = [] {
    Pair p{make_key("RSA"), ""};
    p.cert = certificate_pem(p.key.get());
    return p;
  }();
  return pair;
}

TEST(TlsCredentials, KeyFormsAndAlgorithmsThatLoad) {
  struct Case {
    const char* algorithm;
    KeyForm form;
    const char* expected_block;
  } cases[] = {
      {"RSA", KeyForm::pkcs8, "BEGIN PRIVATE KEY"},
      {"RSA", KeyForm::traditional, "BEGIN RSA PRIVATE KEY"},
      {"EC", KeyForm::pkcs8, "BEGIN PRIVATE KEY"},
      {"EC", KeyForm::traditional, "BEGIN EC PRIVATE KEY"},
      {"ED25519", KeyForm::pkcs8, "BEGIN PRIVATE KEY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.algorithm) + " " + c.expected_block);
    EvpPkeyPtr key = make_key(c.algorithm);
    std::string pem = key_pem(key.get(), c.form);
    ASSERT_NE(pem.find(c.expected_block), std::string::npos);
    auto result = tls::decode_tls_credentials(certificate_pem(key.get()), pem);
    ASSERT_TRUE(std::holds_alternative<tls::TlsCredentials>(result))
        << std::get<std::string>(result);
    EXPECT_EQ(std::get<tls::TlsCredentials>(result).chain.size(), 1u);
  }
}

TEST(TlsCredentials, EveryCertificateBlockInOrderAndOthersSkipped) {
  EvpPkeyPtr other = make_key("EC");
  std::string other_cert = certificate_pem(other.get());
  std::string text = "leading text\n-----BEGIN JUNK-----\nAAAA\n-----END JUNK-----\n" +
                     rsa_pair().cert + "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n" +
                     other_cert;
  auto result = tls::decode_tls_credentials(text, key_pem(rsa_pair().key.get(), KeyForm::pkcs8));
  ASSERT_TRUE(std::holds_alternative<tls::TlsCredentials>(result)) << std::get<std::string>(result);
  const auto& chain = std::get<tls::TlsCredentials>(result).chain;
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(chain[0].get())), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(chain[1].get())), EVP_PKEY_EC);
}

TEST(TlsCredentials, FirstPrivateKeyBlockIsUsedAndLaterOnesIgnored) {
  const std::string key = key_pem(rsa_pair().key.get(), KeyForm::traditional);
  EvpPkeyPtr stranger = make_key("RSA");
  const std::string params =
      "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n";
  EXPECT_EQ(error_of(rsa_pair().cert, params + key + key_pem(stranger.get(), KeyForm::pkcs8)), "");
  EXPECT_EQ(error_of(rsa_pair().cert, key_pem(stranger.get(), KeyForm::pkcs8) + key),
            "tls: private key does not match public key");
}

TEST(TlsCredentials, Refusals) {
  EvpPkeyPtr ec = make_key("EC");
  EvpPkeyPtr ed448 = make_key("ED448");
  const std::string rsa_key = key_pem(rsa_pair().key.get(), KeyForm::pkcs8);
  struct Case {
    std::string cert;
    std::string key;
    std::string error;
  } cases[] = {
      {"", rsa_key, "tls: failed to find any PEM data in certificate input"},
      {"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", rsa_key,
       "tls: failed to find \"CERTIFICATE\" PEM block in certificate input after skipping PEM "
       "blocks "
       "of the following types: [PRIVATE KEY]"},
      {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", rsa_key,
       "x509: malformed certificate"},
      {rsa_pair().cert, "no pem here", "tls: failed to find any PEM data in key input"},
      {rsa_pair().cert, rsa_pair().cert,
       "tls: found a certificate rather than a key in the PEM for the private key"},
      {rsa_pair().cert, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
       "tls: failed to find PEM block with type ending in \"PRIVATE KEY\" in key input after "
       "skipping PEM "
       "blocks of the following types: [PUBLIC KEY]"},
      {rsa_pair().cert, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
       "tls: failed to parse private key"},
      {rsa_pair().cert, key_pem(ed448.get(), KeyForm::pkcs8),
       "tls: found unknown private key type in PKCS#8 wrapping"},
      {rsa_pair().cert, key_pem(ec.get(), KeyForm::pkcs8),
       "tls: private key type does not match public key type"},
      {certificate_pem(ed448.get()), rsa_key, "tls: unknown public key algorithm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_of(c.cert, c.key), c.error);
  }
}

TEST(TlsCredentials, BrokenBlocksAreSkippedNotFatal) {
  const std::string key = key_pem(rsa_pair().key.get(), KeyForm::pkcs8);
  // A block with bad base64, and one without its end line, before the good one.
  std::string cert =
      "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n" + rsa_pair().cert;
  EXPECT_EQ(error_of(cert, key), "");
  EXPECT_EQ(error_of(rsa_pair().cert, "-----BEGIN PRIVATE KEY-----\nAAAA\n" + key), "");
  std::string crlf = rsa_pair().cert;
  for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2)
    crlf.replace(at, 1, "\r\n");
  EXPECT_EQ(error_of(crlf, key), "");
}

}  // namespace
