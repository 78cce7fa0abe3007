/*
 * Turns PEM texts for a certificate chain and a private key into OpenSSL objects and checks that
 * they belong together. Certificate blocks become the chain in file order. Other block types are
 * set aside and only named in the error. The first block whose type ends in PRIVATE KEY is parsed
 * by parse_private_key, which tries several DER layouts. Last, the first certificate's public key
 * must match the private key in type and value. Every failure returns an error text instead of
 * credentials.
 */
#include "tls/tls_credentials.hpp"

#include <openssl/decoder.h>
#include <openssl/x509.h>

#include "tls/pem.hpp"

namespace tls {

namespace {

using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslDeleter<PKCS8_PRIV_KEY_INFO_free>>;
using DecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, OpenSslDeleter<OSSL_DECODER_CTX_free>>;

// Lists block types in brackets, joined by spaces, e.g. "[CERTIFICATE EC PARAMETERS]" for two
// blocks; a type with spaces is not quoted.
std::string skipped_types(const std::vector<PemBlock>& blocks) {
  std::string list = "[";
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i) list += " ";
    list += blocks[i].type;
  }
  return list + "]";
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A DER key in the algorithm's own structure (PKCS #1 for RSA, SEC 1 for EC).
EvpPkeyPtr decode_type_specific(const std::string& der, const char* key_type) {
  EVP_PKEY* pkey = nullptr;
  DecoderCtxPtr ctx(OSSL_DECODER_CTX_new_for_pkey(&pkey, "DER", "type-specific", key_type,
                                                  EVP_PKEY_KEYPAIR, nullptr, nullptr));
  if (!ctx) return nullptr;
  auto data = reinterpret_cast<const unsigned char*>(der.data());
  size_t length = der.size();
  // Bytes left after the key leave length non-zero and the key is refused. In that case pkey
  // already holds a decoded key, so it is freed here.
  if (OSSL_DECODER_from_data(ctx.get(), &data, &length) != 1 || length != 0) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return EvpPkeyPtr(pkey);
}

// The same three algorithms gate both a PKCS #8 key and the certificate's public key.
bool is_supported_key_type(int id) {
  return id == EVP_PKEY_RSA || id == EVP_PKEY_EC || id == EVP_PKEY_ED25519;
}

// PKCS #1, then PKCS #8, then SEC 1, as the key file may hold any of them.
std::variant<EvpPkeyPtr, std::string> parse_private_key(const std::string& der) {
  // A failure here only falls through to the next layout.
  if (auto rsa = decode_type_specific(der, "RSA")) return rsa;

  auto data = reinterpret_cast<const unsigned char*>(der.data());
  Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &data, static_cast<long>(der.size())));
  // PKCS #8 is taken only when its DER used every byte. Once taken, its errors are final and SEC 1
  // is not tried.
  if (info && data == reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    EvpPkeyPtr key(EVP_PKCS82PKEY(info.get()));
    if (!key) return std::string("tls: failed to parse private key");
    if (!is_supported_key_type(EVP_PKEY_get_base_id(key.get()))) {
      return std::string("tls: found unknown private key type in PKCS#8 wrapping");
    }
    return key;
  }

  if (auto ec = decode_type_specific(der, "EC")) return ec;
  return std::string("tls: failed to parse private key");
}

}  // namespace

std::variant<TlsCredentials, std::string> decode_tls_credentials(std::string_view cert_pem,
                                                                 std::string_view key_pem) {
  TlsCredentials credentials;

  auto cert_blocks = decode_pem_blocks(cert_pem);
  std::vector<PemBlock> skipped;
  for (const auto& block : cert_blocks) {
    // Non-certificate blocks are kept only for the error message.
    if (block.type != "CERTIFICATE") {
      skipped.push_back(block);
      continue;
    }
    auto data = reinterpret_cast<const unsigned char*>(block.der.data());
    X509Ptr cert(d2i_X509(nullptr, &data, static_cast<long>(block.der.size())));
    // A CERTIFICATE block with bad DER ends decoding rather than being skipped.
    if (!cert) return std::string("x509: malformed certificate");
    credentials.chain.push_back(std::move(cert));
  }
  // The error tells text with no PEM at all apart from PEM holding only other types.
  if (credentials.chain.empty()) {
    if (skipped.empty())
      return std::string("tls: failed to find any PEM data in certificate input");
    return "tls: failed to find \"CERTIFICATE\" PEM block in certificate input after skipping PEM "
           "blocks of the following types: " +
           skipped_types(skipped);
  }

  auto key_blocks = decode_pem_blocks(key_pem);
  const PemBlock* key_block = nullptr;
  skipped.clear();
  for (const auto& block : key_blocks) {
    // Matches "PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY" and the like. Only the first
    // match is used, and its type does not choose the parser.
    if (block.type == "PRIVATE KEY" || ends_with(block.type, " PRIVATE KEY")) {
      // key_block points into key_blocks, which lives until the function returns.
      key_block = &block;
      break;
    }
    skipped.push_back(block);
  }
  if (!key_block) {
    if (skipped.empty()) return std::string("tls: failed to find any PEM data in key input");
    // Only the first skipped block decides whether the key text is reported as a certificate.
    if (skipped.front().type == "CERTIFICATE") {
      return std::string(
          "tls: found a certificate rather than a key in the PEM for the private key");
    }
    return "tls: failed to find PEM block with type ending in \"PRIVATE KEY\" in key input after "
           "skipping PEM blocks of the following types: " +
           skipped_types(skipped);
  }

  auto parsed = parse_private_key(key_block->der);
  if (auto* error = std::get_if<std::string>(&parsed)) return *error;
  credentials.key = std::move(std::get<EvpPkeyPtr>(parsed));

  // The "get0" call lends the certificate's own key; public_key must not be freed.
  EVP_PKEY* public_key = X509_get0_pubkey(credentials.chain.front().get());
  if (!public_key) return std::string("tls: unknown public key algorithm");
  int public_type = EVP_PKEY_get_base_id(public_key);
  if (!is_supported_key_type(public_type)) return std::string("tls: unknown public key algorithm");
  // Types are compared first, so a wrong algorithm gets its own message before EVP_PKEY_eq
  // compares the keys themselves.
  if (public_type != EVP_PKEY_get_base_id(credentials.key.get())) {
    return std::string("tls: private key type does not match public key type");
  }
  if (EVP_PKEY_eq(public_key, credentials.key.get()) != 1) {
    return std::string("tls: private key does not match public key");
  }
  return credentials;
}

}  // namespace tls
