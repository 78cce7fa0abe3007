#pragma once

#include <string>

#include "http/router.hpp"

namespace net {

// An HTTPS server on one address with one router. It keeps no time-outs and
// no limits of its own beyond the protocol's, as the service wants.
class Server {
 public:
  Server(std::string address, http::Router router);

  // Listens, loads the certificate pair once, and serves until serving fails;
  // returns the reason. The socket is opened before the files are read, so a
  // busy port is reported even when the certificate is unusable.
  std::string listen_and_serve_tls(const std::string& cert_file, const std::string& key_file);

 private:
  std::string address_;
  http::Router router_;
};

}  // namespace net
