#include "server_pair.hpp"

namespace certificate {

ServerPair make_server_pair(const Authority& authority, Clock::time_point now, Days lifetime) {
  ServerPair pair{nullptr, generate_p256_key()};
  pair.certificate = new_certificate(pair.key.get(), now, lifetime);
  X509* certificate = pair.certificate.get();
  X509* issuer = authority.certificate.get();

  X509_NAME* name = X509_get_subject_name(certificate);
  succeed_or_throw(
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0),
      "cannot name the server certificate");
  // The issuer is copied from the authority's subject so that X509_check_issued can match the two.
  succeed_or_throw(X509_set_issuer_name(certificate, X509_get_subject_name(issuer)),
                   "cannot set the issuer");

  add_extension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate, issuer, NID_key_usage, "critical,digitalSignature");
  add_extension(certificate, issuer, NID_ext_key_usage, "serverAuth");
  add_extension(certificate, issuer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  add_extension(certificate, issuer, NID_subject_key_identifier, "hash");
  // In OpenSSL's extension syntax, keyid copies the issuer certificate's subject key identifier,
  // linking the leaf to the authority's certificate.
  add_extension(certificate, issuer, NID_authority_key_identifier, "keyid");
  // Signing comes last, since any field changed afterwards would no longer match the signature.
  sign_sha256(certificate, authority.key.get());
  return pair;
}

}  // namespace certificate
