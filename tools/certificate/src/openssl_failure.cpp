#include <openssl/err.h>

#include <stdexcept>

#include "openssl_objects.hpp"

namespace certificate {

void throw_openssl_failure(const std::string& what) {
  // The earliest error is the cause; later ones only say where it surfaced.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) throw std::runtime_error(what);
  char reason[256];
  ERR_error_string_n(code, reason, sizeof reason);
  throw std::runtime_error(what + ": " + reason);
}

}  // namespace certificate
