#pragma once

#include <string>

#include "http/router.hpp"

namespace net {

// An HTTPS server on one address with one router. It keeps no time-outs, as
// the service wants; its one limit of its own is on the connections it holds
// (connection_cap.hpp), at which it closes the one that has waited longest
// for its client, or makes new clients wait while every one is busy.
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
