#pragma once

#include <openssl/ssl.h>

namespace http {

class Router;

// What every connection of one server shares; read-only while serving.
struct ConnectionContext {
  const Router* router = nullptr;
  SSL_CTX* tls = nullptr;
};

}  // namespace http
