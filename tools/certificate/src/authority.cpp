/*
 * Builds the machine's self-signed authority and reloads a stored one. make_authority draws a
 * P-256 key, has new_certificate set serial, validity and public key, then names the certificate,
 * copies that name into the issuer, adds the authority's extensions and signs with its own key.
 * decode_authority returns a stored pair only when the key matches the certificate and OpenSSL
 * sees a CA.
 */
#include "authority.hpp"

#include <openssl/err.h>

#include "pem_text.hpp"

namespace certificate {

namespace {

void add_name_entry(X509_NAME* name, const char* field, const std::string& value) {
  // A location of -1 appends the entry after any already present, and a set of 0 puts it in its
  // own name component.
  succeed_or_throw(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                              reinterpret_cast<const unsigned char*>(value.data()),
                                              static_cast<int>(value.size()), -1, 0),
                   "cannot name the authority");
}

}  // namespace

Authority make_authority(std::string_view host_name, Clock::time_point now) {
  Authority authority{nullptr, generate_p256_key()};
  authority.certificate = new_certificate(authority.key.get(), now, authority_lifetime);
  X509* certificate = authority.certificate.get();

  X509_NAME* name = X509_get_subject_name(certificate);
  add_name_entry(name, "O", "Label print server");
  add_name_entry(name, "CN",
                 std::string(authority_name_prefix) + " (" + std::string(host_name) + ")");
  // Issuer and subject are the same name, so the certificate is its own issuer in the
  // add_extension calls below.
  succeed_or_throw(X509_set_issuer_name(certificate, name), "cannot set the issuer");

  add_extension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  add_extension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(certificate, certificate, NID_name_constraints,
                "critical,permitted;DNS:localhost,permitted;IP:127.0.0.0/255.0.0.0,"
                "permitted;IP:0:0:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF");
  add_extension(certificate, certificate, NID_subject_key_identifier, "hash");
  // "keyid:always" copies the issuer's subject key identifier, and the issuer is this certificate,
  // so this must follow the "hash" extension above.
  add_extension(certificate, certificate, NID_authority_key_identifier, "keyid:always");
  // Signing comes last, because any later change to the certificate would not be covered by the
  // signature.
  sign_sha256(certificate, authority.key.get());
  return authority;
}

std::optional<Authority> decode_authority(std::string_view certificate_pem,
                                          std::string_view key_pem) {
  Authority authority{first_certificate(certificate_pem), private_key(key_pem)};
  if (!authority.certificate || !authority.key) return std::nullopt;
  // X509_check_ca returns 0 for a certificate that is no CA, so anything below 1 is refused; the
  // error queue left by a failed check is cleared.
  if (X509_check_private_key(authority.certificate.get(), authority.key.get()) != 1 ||
      X509_check_ca(authority.certificate.get()) < 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return authority;
}

}  // namespace certificate
