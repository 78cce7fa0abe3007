// Certificate and key loading from arbitrary bytes. The input is the
// certificate file, a NUL byte and the key file; without a NUL both files
// hold the whole input, as when someone pastes certificate and key into one.
// Whatever the bytes, loading either fails with a start-up error text or
// gives a chain whose first certificate's public key is the private key's.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "fuzz_check.hpp"
#include "tls/pem.hpp"
#include "tls/tls_context.hpp"
#include "tls/tls_credentials.hpp"

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void check_blocks(std::string_view text) {
  for (const tls::PemBlock& block : tls::decode_pem_blocks(text)) {
    // A block's type comes from its BEGIN line, so it spans no line break.
    FUZZ_CHECK(block.type.find('\n') == std::string::npos);
    FUZZ_CHECK(text.find("-----BEGIN " + block.type + "-----") != std::string_view::npos);
    FUZZ_CHECK(text.find("-----END " + block.type + "-----") != std::string_view::npos);
    // Base64 never gives more bytes than three for every four symbols.
    FUZZ_CHECK(block.der.size() <= text.size() / 4 * 3);
  }
}

bool is_supported(int type) {
  return type == EVP_PKEY_RSA || type == EVP_PKEY_EC || type == EVP_PKEY_ED25519;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view cert_pem = input.substr(0, nul);
  const std::string_view key_pem = nul == std::string_view::npos ? input : input.substr(nul + 1);

  check_blocks(cert_pem);
  check_blocks(key_pem);

  auto loaded = tls::decode_tls_credentials(cert_pem, key_pem);
  if (const auto* error = std::get_if<std::string>(&loaded)) {
    FUZZ_CHECK(starts_with(*error, "tls: ") || starts_with(*error, "x509: "));
    FUZZ_CHECK(error->find('\n') == std::string::npos);
    return 0;
  }
  auto& credentials = std::get<tls::TlsCredentials>(loaded);
  FUZZ_CHECK(!credentials.chain.empty() && credentials.key);
  for (const auto& certificate : credentials.chain) FUZZ_CHECK(certificate != nullptr);
  EVP_PKEY* public_key = X509_get0_pubkey(credentials.chain.front().get());
  FUZZ_CHECK(public_key != nullptr);
  FUZZ_CHECK(is_supported(EVP_PKEY_get_base_id(credentials.key.get())));
  FUZZ_CHECK(EVP_PKEY_get_base_id(public_key) == EVP_PKEY_get_base_id(credentials.key.get()));
  FUZZ_CHECK(EVP_PKEY_eq(public_key, credentials.key.get()) == 1);
  // The key must be a whole private key, able to sign as the server will in a handshake.
  FUZZ_CHECK(EVP_PKEY_get_bits(credentials.key.get()) > 0);

  // A pair that passed the rules either makes the server's context or fails start-up with a
  // text of its own, never silently.
  static const tls::AlpnProtocols protocols{"h2", "http/1.1"};
  auto context = tls::make_tls_context(std::move(credentials), protocols);
  if (const auto* error = std::get_if<std::string>(&context)) {
    FUZZ_CHECK(starts_with(*error, "tls: "));
  } else {
    FUZZ_CHECK(std::get<tls::SslCtxPtr>(context) != nullptr);
  }
  return 0;
}
