#include "renewal.hpp"

#include <openssl/err.h>

#include <variant>

#include "pem_text.hpp"
#include "tls/tls_credentials.hpp"

namespace certificate {

namespace {

bool signed_by(X509* certificate, const Authority& authority) {
  bool issued = X509_check_issued(authority.certificate.get(), certificate) == X509_V_OK &&
                X509_verify(certificate, authority.key.get()) == 1;
  ERR_clear_error();
  return issued;
}

// A leaf for every loopback name the server answers on; the authority's own
// certificate, say, is signed by the authority too but serves no client.
bool serves_loopback(X509* certificate) {
  bool serves = X509_check_ca(certificate) == 0 &&
                X509_check_host(certificate, "localhost", 0, 0, nullptr) == 1 &&
                X509_check_ip_asc(certificate, "127.0.0.1", 0) == 1 &&
                X509_check_ip_asc(certificate, "::1", 0) == 1;
  ERR_clear_error();
  return serves;
}

}  // namespace

RenewalReason reason_to_renew(const std::optional<std::string>& certificate_pem,
                              const std::optional<std::string>& key_pem, const Authority& authority,
                              Clock::time_point now) {
  if (!certificate_pem || !key_pem) return RenewalReason::unreadable;
  X509Ptr certificate = first_certificate(*certificate_pem);
  EvpPkeyPtr key = private_key(*key_pem);
  if (!certificate || !key) return RenewalReason::unreadable;
  if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    ERR_clear_error();
    return RenewalReason::key_mismatch;
  }
  // The pair is judged as the server will load it, so a pair we keep is one it starts with.
  if (std::holds_alternative<std::string>(
          tls::decode_tls_credentials(*certificate_pem, *key_pem))) {
    return RenewalReason::unreadable;
  }
  if (!signed_by(certificate.get(), authority) || !serves_loopback(certificate.get())) {
    return RenewalReason::foreign;
  }

  auto limit =
      std::chrono::duration_cast<std::chrono::seconds>((now + renewal_margin).time_since_epoch())
          .count();
  time_t limit_time = static_cast<time_t>(limit);
  // X509_cmp_time answers 0 for a time it cannot read, which counts as expiring.
  if (X509_cmp_time(X509_get0_notAfter(certificate.get()), &limit_time) <= 0) {
    return RenewalReason::expiring;
  }
  return RenewalReason::none;
}

std::string_view describe(RenewalReason reason) {
  switch (reason) {
    case RenewalReason::none:
      return "valid";
    case RenewalReason::unreadable:
      return "missing or unreadable";
    case RenewalReason::key_mismatch:
      return "key not the certificate's";
    case RenewalReason::foreign:
      return "not a server certificate of the authority";
    case RenewalReason::expiring:
      return "expiring";
  }
  return "unknown";
}

}  // namespace certificate
