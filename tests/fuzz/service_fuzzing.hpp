#pragma once

// What the harnesses that serve whole requests share: the server's routes
// with its handlers, and input that arrives in pieces.

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "handlers.hpp"
#include "http/connection_context.hpp"
#include "http/router.hpp"

namespace fuzz {

// The service's route table, as the server registers it.
inline const http::Router& service_router() {
  static const http::Router router = [] {
    http::Router r;
    r.handle("/getprinters", do_get_printers);
    r.handle("/print", do_print);
    r.handle("/printerinfo", printerinfo);
    r.handle("/", MainFunctionHandler);
    return r;
  }();
  return router;
}

// What a connection of the server is given, without TLS.
inline const http::ConnectionContext& service_context() {
  static const http::ConnectionContext context{&service_router(), nullptr};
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
