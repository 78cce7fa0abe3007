/*
 * Reads the PEM chain into a leaf and a stack of untrusted extras, then builds a store holding
 * only the given authority. It sets the server purpose, the checking time and the host or IP on
 * the parameters, and folds OpenSSL's answer into one code. The error queue is cleared after each
 * step that can leave entries on it.
 */
#include "chain_verification.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>

using namespace certificate;

namespace {

struct CertificateStackFree {
  // Frees every certificate in the stack as well as the stack itself, because sk_X509_push handed
  // each certificate over to the stack.
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using CertificateStack = std::unique_ptr<STACK_OF(X509), CertificateStackFree>;

bool is_ip_address(const std::string& name) {
  // a2i_IPADDRESS parses both IPv4 and IPv6 text. Its failure on a host name queues an error,
  // which is cleared here; the pointer is only compared with null after it is freed.
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str());
  ERR_clear_error();
  ASN1_OCTET_STRING_free(address);
  return address != nullptr;
}

}  // namespace

int verify_chain_for(const std::string& chain_pem, X509* authority, const std::string& name) {
  BioPtr bio(BIO_new_mem_buf(chain_pem.data(), static_cast<int>(chain_pem.size())));
  X509Ptr leaf(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!leaf) throw std::runtime_error("the chain holds no certificate");
  CertificateStack intermediates(sk_X509_new_null());
  // Reading stops at the end of the buffer, which also queues an error that is cleared below.
  while (X509* next = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    sk_X509_push(intermediates.get(), next);
  }
  ERR_clear_error();

  X509StorePtr store(X509_STORE_new());
  X509_STORE_add_cert(store.get(), authority);
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get());
  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
  // Checked at the moment the certificates just made are dated by, on the same clock: OpenSSL's
  // own, time(), lags that clock by a few milliseconds after each second turns, and would find
  // a certificate made in those milliseconds not yet valid.
  X509_VERIFY_PARAM_set_time(
      parameters, static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count()));
  if (is_ip_address(name)) {
    X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(parameters, name.c_str(), name.size());
  }
  int verified = X509_verify_cert(context.get());
  int error = X509_STORE_CTX_get_error(context.get());
  ERR_clear_error();
  // A failed verification that recorded no error code still reports a failure, as
  // X509_V_ERR_UNSPECIFIED.
  return verified == 1 ? X509_V_OK : (error == X509_V_OK ? X509_V_ERR_UNSPECIFIED : error);
}
