#pragma once

#include <functional>
#include <string>

#include "http/router.hpp"

namespace net {

// An HTTPS server on one address with one router. It keeps no time-outs, as
// the service wants. It owns its bounds' budgets (server_bounds.hpp): the
// connections it holds, at whose cap it closes the one that has waited
// longest for its client, or makes new clients wait while every one is busy;
// the request bytes its connections hold; and the answers held for clients
// that stopped reading.
class Server {
 public:
  // `stop_starting_runs` is called when the server is asked to stop
  // (SIGTERM): from then on no request that waits for the utility may start
  // it.
  Server(std::string address, http::Router router, std::function<void()> stop_starting_runs = {});

  // Listens, loads the certificate pair once, and serves until serving fails;
  // returns the reason. Asked to stop, it takes no new client, lets every
  // handler under way finish and its answer go out (for at most 30 seconds),
  // and returns an empty reason. The socket is opened before the files are
  // read, so a busy port is reported even when the certificate is unusable.
  std::string listen_and_serve_tls(const std::string& cert_file, const std::string& key_file);

 private:
  std::string address_;
  http::Router router_;
  std::function<void()> stop_starting_runs_;
};

}  // namespace net
