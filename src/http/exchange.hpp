#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "http/connection_activity.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace http {

namespace asio = boost::asio;

class Router;

// What happens to a request whose head is complete, before any handler.
enum class ExchangeStart {
  // The handler is to run: call Exchanges::run_handler.
  run_handler,
  // Answered by the server itself, in the writer ("OPTIONS *").
  answered,
  // Answered by the server itself, in the writer, after which the
  // connection closes (any other method with target "*").
  answered_then_close,
  // Refused without a handler; the protocol writes refusal's reply.
  bad_target,
  head_too_large,
  // The connection is being closed to make room for another client: no
  // handler runs (a print nobody would hear of) and nothing is answered.
  connection_closing,
};

// How a handler's run ended.
enum class HandlerEnd {
  // It returned: the writer holds its answer.
  answered,
  // It stopped as it was told to (its client left, its stream was reset):
  // no answer, nothing logged.
  stopped,
  // It failed: the panic line is logged, and no answer of the handler's goes
  // out. HTTP/2 resets the stream with INTERNAL_ERROR, HTTP/1.1 closes the
  // connection, since the handler may have left it anywhere.
  failed,
};

// What both protocols do with a parsed request, in one place so that a
// handler cannot tell which protocol carried it: the rules on its target, the
// server's own answers and refusals, the connection cap's hearing of each
// handler, and what a failing handler means. One per connection; it lives as
// long as the handlers it runs.
class Exchanges {
 public:
  // `activity`, if not null, hears of each handler's start and finish.
  Exchanges(const Router& router, const std::string& remote_addr, ConnectionActivity* activity)
      : router_(router), remote_addr_(remote_addr), activity_(activity) {}

  // Synchronous, so that the connection counts as busy from the moment its
  // request is complete. Fills in the request's path and query, or the
  // writer for an answer of the server's own; a `run_handler` start has told
  // the cap, and run_handler must follow.
  ExchangeStart start(Request& request, bool head_too_large, ResponseWriter& writer);

  // Runs the router's handler for a request that start() let through, and
  // tells the cap it is done. `told_to_stop` is read once the handler has
  // ended: a cancellation it was asked for is no failure.
  asio::awaitable<HandlerEnd> run_handler(const Request& request, ResponseWriter& writer,
                                          const bool& told_to_stop);

  // The connection's owner is gone: handlers still running finish without
  // telling it.
  void detach() { activity_ = nullptr; }

  const std::string& remote_addr() const { return remote_addr_; }
  // What hears of the connection's handlers, null once detached.
  ConnectionActivity* activity() const { return activity_; }

 private:
  const Router& router_;
  const std::string& remote_addr_;
  ConnectionActivity* activity_;
};

// The refusals of start() as the writer of a protocol that frames replies
// itself (HTTP/2): the text as body, typed plain text.
void write_refusal(ExchangeStart refusal, ResponseWriter& writer);
// The same refusals as HTTP/1.1 writes them, whole, before it closes.
std::string_view http1_refusal(ExchangeStart refusal);

}  // namespace http
