#pragma once

// What the harnesses that serve whole requests share: the server's routes
// with its handlers, and input that arrives in pieces.

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "handlers.hpp"
#include "http/connection_context.hpp"
#include "http/held_request_bytes.hpp"
#include "http/router.hpp"
#include "server_bounds.hpp"

namespace fuzz {

// A fuzzer must not start a process per input: the handlers get a utility
// that answers at once with fixed output, so they take their success path.
inline boost::asio::awaitable<process::UtilityResult> stand_in_utility(std::string_view,
                                                                       std::vector<std::string>,
                                                                       process::LastArgument,
                                                                       http::WaitingOnConnection*) {
  co_return process::UtilityResult{.ok = true,
                                   .output = "\"printers\":[\"Label\"],\r\n\"default\":\"Label\"\n",
                                   .started = true};
}

// The service's route table, as the server registers it.
inline const http::Router& service_router() {
  static const http::Router router = [] {
    http::Router r;
    register_service_routes(r, stand_in_utility);
    return r;
  }();
  return router;
}

// The server's budget of held request bytes, as on a server with nothing
// else held.
inline http::HeldRequestBytes& held_request_bytes() {
  static http::HeldRequestBytes budget(bounds::kHeldRequestBudget);
  return budget;
}

// What a connection of the server is given, without TLS.
inline const http::ConnectionContext& service_context() {
  static const http::ConnectionContext context{&service_router(), nullptr, &held_request_bytes()};
  return context;
}

// Runs the handlers that are ready, and what they start, until no work is
// left; true when none is. An io_context that ran out of work counts as
// stopped until restarted, and would then run nothing that a later piece of
// input starts.
inline bool run_ready_handlers(boost::asio::io_context& io) {
  io.restart();
  io.run();
  return io.stopped();
}

// A harness's input: its first byte is the size of the pieces in which the
// rest arrives (0: all at once), so that the fuzzer finds the splits that
// matter.
class PiecedInput {
 public:
  PiecedInput(const std::uint8_t* data, std::size_t size)
      : piece_(size == 0 || data[0] == 0 ? size : data[0]),
        rest_(reinterpret_cast<const char*>(data) + (size > 0), size - (size > 0)) {}

  bool empty() const { return rest_.empty(); }
  std::string_view next() {
    const std::string_view bytes = rest_.substr(0, piece_);
    rest_.remove_prefix(bytes.size());
    return bytes;
  }

 private:
  std::size_t piece_;
  std::string_view rest_;
};

}  // namespace fuzz
