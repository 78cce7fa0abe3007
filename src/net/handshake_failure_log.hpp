#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "log/line_rate_limit.hpp"
#include "server_bounds.hpp"

namespace net {

namespace asio = boost::asio;

// The server's lines for failed TLS handshakes, held to a rate: anyone who
// can reach the port can fail handshakes as fast as it connects. A burst
// (bounds::kHandshakeFailureLineBurst) and then a steady rate
// (bounds::kHandshakeFailureLinesPerSecond) go out as they always have; past
// them, one line a second says how many more there were.
class HandshakeFailureLog {
 public:
  // `executor` runs the wait that writes a count when no later line does.
  explicit HandshakeFailureLog(asio::any_io_executor executor);
  HandshakeFailureLog(const HandshakeFailureLog&) = delete;
  HandshakeFailureLog& operator=(const HandshakeFailureLog&) = delete;

  // From any event loop.
  void print(std::string_view remote, std::string_view reason);

 private:
  void print_dropped(std::uint64_t dropped);
  // On the executor.
  void wait_to_report();

  // Taken only when a handshake fails, which costs far more than the lock.
  std::mutex mutex_;
  logging::LineRateLimit limit_{bounds::kHandshakeFailureLineBurst,
                                bounds::kHandshakeFailureLinesPerSecond};
  bool report_pending_ = false;
  asio::any_io_executor executor_;
  asio::steady_timer timer_;
};

}  // namespace net
