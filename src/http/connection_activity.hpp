#pragma once

namespace http {

// What the server that accepted a connection hears of its handlers, so that
// it can tell a connection serving a request from one only held open: the
// first may not be closed to make room for a new client, the second may.
// Called on the connection's own executor; a connection whose handlers run
// several at once (HTTP/2 streams) reports each.
class ConnectionActivity {
 public:
  virtual ~ConnectionActivity() = default;
  virtual void handler_started() = 0;
  // A reply has just been produced: the connection has been active now.
  virtual void handler_finished() = 0;
};

}  // namespace http
