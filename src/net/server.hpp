#pragma once

#include <functional>
#include <string>

#include "http/router.hpp"

namespace net {

// What a stop asks of the utility runs the server's handlers start.
struct UtilityRunsOnStop {
  // From now on no request that waits for the utility may start it.
  std::function<void()> stop_starting;
  // Whether a utility started is still running (its exit not collected
  // yet), whatever became of the request that asked for it.
  std::function<bool()> any_running;
};

// An HTTPS server on one address with one router. It keeps no time-outs, as
// the service wants. It owns its bounds' budgets (server_bounds.hpp): the
// connections it holds, at whose cap it closes the one that has waited
// longest for its client, or makes new clients wait while every one is busy;
// the request bytes its connections hold; and the answers held for clients
// that stopped reading.
class Server {
 public:
  // `runs` is told when the server is asked to stop (SIGTERM), and asked
  // until no run is left.
  Server(std::string address, http::Router router, UtilityRunsOnStop runs = {});

  // Listens, loads the certificate pair once, and serves until serving fails;
  // returns the reason. Asked to stop, it takes no new client, lets every
  // handler and every utility run under way finish, and the answers go out
  // (for at most 30 seconds), and returns an empty reason. The socket is opened before the files
  // are read, so a busy port is reported even when the certificate is unusable.
  std::string listen_and_serve_tls(const std::string& cert_file, const std::string& key_file);

 private:
  std::string address_;
  http::Router router_;
  UtilityRunsOnStop runs_;
};

}  // namespace net
