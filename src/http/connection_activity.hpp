#pragma once

#include <cstddef>

namespace http {

// A connection told, as the server stops, to take no new request and to end
// once those it serves are answered.
class StopListener {
 public:
  virtual void stop_taking_requests() = 0;

 protected:
  ~StopListener() = default;
};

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
  // The connection now holds `held` bytes for answers its client has not
  // taken whole (0 once none waits), and handed `sent` more of their bytes
  // to the socket since it last said; `writing_answer` while what it has
  // handed the socket and waits to see taken is answer bytes. A client that
  // reads goes on taking them; one that does not can be told from it, and
  // closed rather than let the server grow.
  virtual void answer_bytes(std::size_t held, std::size_t sent, bool writing_answer) {
    (void)held;
    (void)sent;
    (void)writing_answer;
  }
  // Who is told when the server stops while a handler runs here (null: no
  // one); set and cleared on the connection's executor.
  virtual void listen_for_stop(StopListener* listener) { (void)listener; }
};

}  // namespace http
