/*
 * Manages our authority's place in the local machine's Root certificate store through CryptoAPI.
 * Each public function opens the store, deletes the matching certificates through delete_where,
 * may add one, and then commits. A certificate counts as ours when its common name starts with
 * authority_name_prefix or its DER equals the given bytes. Store and context handles are held in
 * unique_ptr with closers, so a throw partway still releases them.
 */
#include "root_store_windows.hpp"

#include <windows.h>
// wincrypt.h needs windows.h before it.
#include <wincrypt.h>

#include <memory>
#include <string_view>
#include <vector>

#include "authority.hpp"
#include "platform/windows_text.hpp"
#include "windows_failure.hpp"

namespace certificate {

namespace {

struct StoreCloser {
  void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

struct ContextFreer {
  void operator()(PCCERT_CONTEXT context) const { ::CertFreeCertificateContext(context); }
};
using CertificateContext = std::unique_ptr<const CERT_CONTEXT, ContextFreer>;

Store open_machine_roots() {
  Store store(
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
  if (!store) throw_windows_failure("cannot open the machine's Root certificate store");
  return store;
}

void commit(HCERTSTORE store) {
  if (!::CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr)) {
    throw_windows_failure("cannot commit the machine's Root certificate store");
  }
}

std::wstring common_name(PCCERT_CONTEXT context) {
  // Called first without a buffer, this answers the size needed in characters, counting the
  // terminating NUL; 1 means an empty name, so both 0 and 1 answer an empty string.
  DWORD size = ::CertGetNameStringW(context, CERT_NAME_ATTR_TYPE, 0,
                                    const_cast<char*>(szOID_COMMON_NAME), nullptr, 0);
  if (size <= 1) return {};
  std::vector<wchar_t> name(size);
  ::CertGetNameStringW(context, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME),
                       name.data(), size);
  return std::wstring(name.data());
}

bool named_as_ours(PCCERT_CONTEXT context) {
  // Widened once, on the first call.
  static const std::wstring prefix = platform::widen(authority_name_prefix);
  return common_name(context).starts_with(prefix);
}

bool is_certificate(PCCERT_CONTEXT context, const std::string& der) {
  // The sizes are compared before the bytes, so the byte comparison only runs over equal lengths.
  return context->cbCertEncoded == der.size() &&
         std::string_view(reinterpret_cast<const char*>(context->pbCertEncoded),
                          context->cbCertEncoded) == der;
}

// Deletes every certificate of the store for which doomed(context) holds.
template <typename Predicate>
int delete_where(HCERTSTORE store, Predicate doomed) {
  // Matches are collected first and deleted only after the walk ends. Each is duplicated so it
  // stays valid after CertEnumCertificatesInStore frees the context passed back to it.
  std::vector<CertificateContext> found;
  PCCERT_CONTEXT context = nullptr;
  while ((context = ::CertEnumCertificatesInStore(store, context)) != nullptr) {
    if (doomed(context)) found.emplace_back(::CertDuplicateCertificateContext(context));
  }
  for (CertificateContext& certificate : found) {
    // Deleting frees the context, whether it succeeds or not.
    if (!::CertDeleteCertificateFromStore(certificate.release())) {
      throw_windows_failure("cannot remove a certificate from the machine's Root store");
    }
  }
  // Equals the number deleted, since any failed deletion has already thrown.
  return static_cast<int>(found.size());
}

}  // namespace

int trust_authority(const std::string& der) {
  Store store = open_machine_roots();
  int removed = delete_where(store.get(), [&](PCCERT_CONTEXT context) {
    // The certificate being trusted is spared, so the add below, with CERT_STORE_ADD_USE_EXISTING,
    // keeps it in place; running again with the same authority answers 0.
    return named_as_ours(context) && !is_certificate(context, der);
  });
  if (!::CertAddEncodedCertificateToStore(
          store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
          static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr)) {
    throw_windows_failure("cannot add the authority to the machine's Root store");
  }
  // The changes are committed to the store's persisted copy before the handle closes.
  commit(store.get());
  return removed;
}

int remove_our_authorities(const std::optional<std::string>& der) {
  Store store = open_machine_roots();
  int removed = delete_where(store.get(), [&](PCCERT_CONTEXT context) {
    // Without der only the name decides; with it, the exact certificate also goes even when its
    // name lacks our prefix.
    return named_as_ours(context) || (der && is_certificate(context, *der));
  });
  commit(store.get());
  return removed;
}

}  // namespace certificate
