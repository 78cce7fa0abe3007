#include "tls/tls_context.hpp"

#include <openssl/err.h>

#include <cstring>

namespace tls {

namespace {

// TLS 1.2: forward-secret key exchange only, AEAD first, CBC with SHA-1 last
// for old clients; no RSA key exchange, no SHA-256/384 CBC, 3DES or RC4.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:"
    "ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA";
constexpr const char* kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                unsigned int inlen, void* arg) {
  const auto& protocols = *static_cast<const AlpnProtocols*>(arg);
  for (const auto& wanted : protocols) {
    for (unsigned i = 0; i < inlen;) {
      unsigned length = in[i];
      if (i + 1 + length > inlen) break;
      if (length == wanted.size() && std::memcmp(in + i + 1, wanted.data(), length) == 0) {
        *out = in + i + 1;
        *outlen = static_cast<unsigned char>(length);
        return SSL_TLSEXT_ERR_OK;
      }
      i += 1 + length;
    }
  }
  // A client that offers a list but none of ours gets no_application_protocol.
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

}  // namespace

std::string last_tls_error_text() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "tls: unknown error";
  const char* reason = ERR_reason_error_string(code);
  return std::string("tls: ") + (reason ? reason : "unknown error");
}

std::variant<SslCtxPtr, std::string> make_tls_context(TlsCredentials credentials,
                                                      const AlpnProtocols& protocols) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return last_tls_error_text();
  SSL_CTX* c = ctx.get();
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
  if (SSL_CTX_set_cipher_list(c, kTls12Ciphers) != 1 ||
      SSL_CTX_set_ciphersuites(c, kTls13Suites) != 1) {
    return last_tls_error_text();
  }
  SSL_CTX_set_options(
      c, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
  // Idle connections hand their record buffers back; thousands of kept-alive
  // connections then cost little memory.
  SSL_CTX_set_mode(c, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                          SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Resumption through stateless tickets only: no per-client state is kept.
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  // One TLS 1.3 ticket per connection, not OpenSSL's two: a browser uses a
  // ticket once and gets a fresh one on the resumed connection, so the second
  // is only a second session to encrypt and send on every new connection.
  SSL_CTX_set_num_tickets(c, 1);
  SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);

  if (SSL_CTX_use_certificate(c, credentials.chain.front().get()) != 1) {
    return last_tls_error_text();
  }
  for (size_t i = 1; i < credentials.chain.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(c, credentials.chain[i].get()) != 1) return last_tls_error_text();
  }
  if (SSL_CTX_use_PrivateKey(c, credentials.key.get()) != 1) return last_tls_error_text();

  SSL_CTX_set_alpn_select_cb(c, select_alpn, const_cast<AlpnProtocols*>(&protocols));
  return ctx;
}

}  // namespace tls
