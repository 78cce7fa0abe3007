#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/connection_activity.hpp"
#include "http/connection_context.hpp"

namespace http {

namespace asio = boost::asio;

// The server side of one HTTP/2 connection, bytes in and bytes out: it knows
// nothing of TLS or sockets, so its owner decides how bytes travel. Every
// request runs its handler as a coroutine of its own on the given executor,
// which must run one handler at a time (a single-threaded io_context or a
// strand); the session is touched only from there. A handler is cancelled
// (terminal) when its stream closes before it has answered, or when the session
// ends while it runs; what it still answers is dropped.
class Http2Session {
 public:
  // `output_ready` is called when a handler has finished and left a reply to
  // send, so that an owner waiting for the client sends it without delay.
  // `activity`, if not null, hears of each handler's start and finish.
  Http2Session(asio::any_io_executor executor, const ConnectionContext& context,
               std::string remote_addr, std::function<void()> output_ready = {},
               ConnectionActivity* activity = nullptr);
  // Handlers still running are cancelled and finish on their own; their
  // results are dropped and neither `output_ready` nor `activity` is called
  // again.
  ~Http2Session();
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;

  // Takes bytes as they came from the client, beginning with its connection
  // preface. False when the session is over: the client broke the protocol
  // (the GOAWAY that says so then waits in the output) or flooded it.
  bool receive(std::string_view bytes);

  // Appends frames waiting to be sent until `out` holds at least `limit`
  // bytes or none wait. False when nothing more is to be sent at all.
  bool take_output(std::string& out, std::size_t limit);

  // What the answers submitted and not yet wholly taken by the client hold,
  // and how many of their body bytes went into frames since the last ask:
  // a client whose flow-control window stays shut holds its answers here.
  std::size_t answers_held() const;
  std::size_t take_answer_bytes_sent();

  // Takes no stream beyond those the client has opened (GOAWAY, no error);
  // the session ends once they are answered.
  void go_away();

  // Whether the session still expects bytes from the client, or has bytes
  // for it; when neither, the connection is done.
  bool wants_read() const;
  bool wants_write() const;

 private:
  class Impl;
  // Shared with the running handlers, so one that finishes after the owner
  // is gone finds the session still there.
  std::shared_ptr<Impl> impl_;
};

}  // namespace http
