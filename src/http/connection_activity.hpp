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
  // False when the connection is being closed: bytes that had already
  // arrived when it was chosen may still complete a request, whose handler
  // must then not run (a print nobody would hear of). No finish follows.
  [[nodiscard]] virtual bool handler_started() = 0;
  // A reply has just been produced: the connection has been active now.
  virtual void handler_finished() = 0;
};

}  // namespace http
