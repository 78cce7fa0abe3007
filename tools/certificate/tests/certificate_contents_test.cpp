// What the authority and the server's certificate say, as a TLS client and a
// browser read them.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "certificate_building.hpp"
#include "chain_verification.hpp"
#include "pem_text.hpp"
#include "server_pair.hpp"

namespace {

using namespace certificate;

// Leaf first, then the authority: verify_chain_for takes the first PEM block as the leaf and
// passes the rest in as untrusted extras.
std::string chain_of(const ServerPair& pair, const Authority& authority) {
  return certificate_pem(pair.certificate.get()) + certificate_pem(authority.certificate.get());
}

// Returns the raw bytes of the first subject entry with that nid. An absent field gives an empty
// string, so a comparison with the expected text fails instead of crashing.
std::string subject_field(X509* certificate, int nid) {
  X509_NAME* name = X509_get_subject_name(certificate);
  int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return "";
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<size_t>(ASN1_STRING_length(value)));
}

// An absent extension counts as not critical. Only the first extension with that nid is looked at.
bool is_critical(X509* certificate, int nid) {
  int index = X509_get_ext_by_NID(certificate, nid, -1);
  return index >= 0 && X509_EXTENSION_get_critical(X509_get_ext(certificate, index)) == 1;
}

// Counts whole days from notBefore to notAfter and drops the leftover seconds. A difference that
// cannot be computed fails the test through the EXPECT_EQ.
long long lifetime_in_days(X509* certificate) {
  int days = 0;
  int seconds = 0;
  EXPECT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate),
                           X509_get0_notAfter(certificate)),
            1);
  return days;
}

// Looks up the key's named group through EVP_PKEY_get_group_name. A missing public key, or a key
// with no group name, gives an empty string.
std::string curve_of(X509* certificate) {
  char curve[64] = {};
  size_t length = 0;
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  if (!key || EVP_PKEY_get_group_name(key, curve, sizeof curve, &length) != 1) return "";
  return curve;
}

// An otherwise proper server certificate from the authority, for other names.
X509Ptr certificate_for(const Authority& authority, const char* alternative_names) {
  EvpPkeyPtr key = generate_p256_key();
  X509Ptr certificate = new_certificate(key.get(), Clock::now(), Days{30});
  // Naming the real authority as issuer and signing with its key lets the chain build to that
  // authority. Verification then reaches its name constraints instead of stopping at an unknown
  // issuer.
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(authority.certificate.get()));
  // The subject alternative names come straight from the test case, so each case checks one set of
  // names against the authority's constraints.
  add_extension(certificate.get(), authority.certificate.get(), NID_subject_alt_name,
                alternative_names);
  add_extension(certificate.get(), authority.certificate.get(), NID_ext_key_usage, "serverAuth");
  add_extension(certificate.get(), authority.certificate.get(), NID_authority_key_identifier,
                "keyid");
  sign_sha256(certificate.get(), authority.key.get());
  return certificate;
}

class Certificates : public ::testing::Test {
 protected:
  // Built once and shared by every test in the suite. The tests below only read these objects.
  static void SetUpTestSuite() {
    authority_ = new Authority(make_authority("workstation-7", Clock::now()));
    pair_ = new ServerPair(make_server_pair(*authority_, Clock::now()));
  }
  // The pair is deleted before the authority, the reverse of the order they were made.
  static void TearDownTestSuite() {
    delete pair_;
    delete authority_;
  }
  static Authority* authority_;
  static ServerPair* pair_;
};

Authority* Certificates::authority_ = nullptr;
ServerPair* Certificates::pair_ = nullptr;

TEST_F(Certificates, ServerPairVerifiesForTheLoopbackNamesOnly) {
  const std::string chain = chain_of(*pair_, *authority_);
  struct Case {
    const char* name;
    int expected;
  };
  const Case cases[] = {
      {"localhost", X509_V_OK},
      {"127.0.0.1", X509_V_OK},
      {"::1", X509_V_OK},
      {"example.com", X509_V_ERR_HOSTNAME_MISMATCH},
      {"localhost.example.com", X509_V_ERR_HOSTNAME_MISMATCH},
      {"127.0.0.2", X509_V_ERR_IP_ADDRESS_MISMATCH},
      {"192.168.1.10", X509_V_ERR_IP_ADDRESS_MISMATCH},
  };
  // SCOPED_TRACE tags any failure inside the loop with the name being checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_chain_for(chain, authority_->certificate.get(), c.name), c.expected);
  }
}

// Were the constraints missing, a leaked authority key could mint a
// certificate for any site that this machine's browsers would accept.
TEST_F(Certificates, AuthorityCanVouchForLoopbackNamesOnly) {
  struct Case {
    const char* alternative_names;
    const char* name;
    int expected;
  };
  // In each case the real authority's key signs a new certificate for the listed names, so only
  // the authority's own constraints can reject it. The last case shows that one name outside the
  // permitted set spoils the certificate, even when it is checked for localhost.
  const Case cases[] = {
      {"IP:127.8.9.10", "127.8.9.10", X509_V_OK},
      {"DNS:localhost", "localhost", X509_V_OK},
      {"DNS:example.com", "example.com", X509_V_ERR_PERMITTED_VIOLATION},
      {"DNS:www.localhost", "www.localhost", X509_V_OK},  // a subtree of localhost, by RFC 5280
      {"IP:10.0.0.1", "10.0.0.1", X509_V_ERR_PERMITTED_VIOLATION},
      {"IP:::2", "::2", X509_V_ERR_PERMITTED_VIOLATION},
      {"DNS:localhost,DNS:bank.example", "localhost", X509_V_ERR_PERMITTED_VIOLATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alternative_names);
    X509Ptr forged = certificate_for(*authority_, c.alternative_names);
    std::string chain =
        certificate_pem(forged.get()) + certificate_pem(authority_->certificate.get());
    EXPECT_EQ(verify_chain_for(chain, authority_->certificate.get(), c.name), c.expected);
  }
}

TEST_F(Certificates, AuthorityIsAConstrainedRootNamedAfterTheMachine) {
  X509* ca = authority_->certificate.get();
  EXPECT_EQ(subject_field(ca, NID_organizationName), "Label print server");
  EXPECT_EQ(subject_field(ca, NID_commonName), "Label print server local CA (workstation-7)");
  // The subject equals the issuer, and the signature checks out with the authority's own key:
  // together these make it a self-signed root.
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(ca), X509_get_issuer_name(ca)), 0);
  EXPECT_EQ(X509_verify(ca, authority_->key.get()), 1);
  EXPECT_EQ(X509_check_ca(ca), 1);
  // A path length of 0 lets the authority sign leaves but no further authority below it.
  EXPECT_EQ(X509_get_pathlen(ca), 0);
  EXPECT_EQ(X509_get_key_usage(ca), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  for (int nid : {NID_basic_constraints, NID_key_usage, NID_name_constraints}) {
    EXPECT_TRUE(is_critical(ca, nid)) << OBJ_nid2sn(nid);
  }
  EXPECT_NE(X509_get0_subject_key_id(ca), nullptr);
  EXPECT_EQ(lifetime_in_days(ca), 3650);
  EXPECT_EQ(curve_of(ca), "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(ca), NID_ecdsa_with_SHA256);
}

TEST_F(Certificates, ServerCertificateIsALocalhostLeaf) {
  X509* leaf = pair_->certificate.get();
  EXPECT_EQ(subject_field(leaf, NID_commonName), "localhost");
  // An answer of 0 from X509_check_ca means the leaf may not act as an authority.
  EXPECT_EQ(X509_check_ca(leaf), 0);
  EXPECT_TRUE(is_critical(leaf, NID_basic_constraints));
  EXPECT_TRUE(is_critical(leaf, NID_key_usage));
  EXPECT_EQ(X509_get_key_usage(leaf), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(leaf), static_cast<uint32_t>(XKU_SSL_SERVER));
  // The same 397-day lifetime is what certificate_files_test uses when it backdates pairs to leave
  // a chosen number of days.
  EXPECT_EQ(lifetime_in_days(leaf), 397);
  EXPECT_EQ(curve_of(leaf), "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(leaf), NID_ecdsa_with_SHA256);
  // Confirms that the stored private key belongs to the leaf's public key.
  EXPECT_EQ(X509_check_private_key(leaf, pair_->key.get()), 1);
  // The authority key identifier is what lets clients pick the issuer when
  // several of our authorities (one per reinstall) sit in one store.
  ASSERT_NE(X509_get0_authority_key_id(leaf), nullptr);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(X509_get0_authority_key_id(leaf),
                                  X509_get0_subject_key_id(authority_->certificate.get())),
            0);
  EXPECT_NE(X509_get0_subject_key_id(leaf), nullptr);
}

TEST(CertificateSerials, AreRandomPositiveAndAtMost128Bits) {
  Authority authority = make_authority("host", Clock::now());
  ServerPair first = make_server_pair(authority, Clock::now());
  ServerPair second = make_server_pair(authority, Clock::now());
  const ASN1_INTEGER* a = X509_get0_serialNumber(first.certificate.get());
  const ASN1_INTEGER* b = X509_get0_serialNumber(second.certificate.get());
  // Two pairs from one authority must carry different serials.
  EXPECT_NE(ASN1_INTEGER_cmp(a, b), 0);
  for (const ASN1_INTEGER* serial : {a, b}) {
    // The serial is converted to a bignum so its sign, its zero test and its bit length can be
    // checked.
    BignumPtr number(ASN1_INTEGER_to_BN(serial, nullptr));
    EXPECT_FALSE(BN_is_negative(number.get()));
    EXPECT_FALSE(BN_is_zero(number.get()));
    EXPECT_LE(BN_num_bits(number.get()), 128);
    // A 128-bit draw shorter than 96 bits happens once in four billion.
    EXPECT_GT(BN_num_bits(number.get()), 96);
  }
}

}  // namespace
