#pragma once

#include <openssl/ssl.h>

namespace http {

class Router;
class HeldRequestBytes;

// What every connection of one server shares; read-only while serving.
struct ConnectionContext {
  const Router* router = nullptr;
  SSL_CTX* tls = nullptr;
  // The server's budget of request bytes, which every request draws on.
  HeldRequestBytes* held_request_bytes = nullptr;
};

}  // namespace http
