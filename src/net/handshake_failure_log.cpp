/*
 * print admits each line under mutex_ and writes the lines it is allowed to. The first line it
 * refuses posts a single wait_to_report. That call arms the timer for the due time, writes the
 * count when the timer fires, and repeats until nothing is left to count. If a later written line
 * has already reported the count, the wait finds nothing and clears report_pending_.
 */
#include "net/handshake_failure_log.hpp"

#include <boost/asio/post.hpp>
#include <string>

#include "log/logger.hpp"

namespace net {

HandshakeFailureLog::HandshakeFailureLog(asio::any_io_executor executor)
    : executor_(executor), timer_(std::move(executor)) {}

void HandshakeFailureLog::print(std::string_view remote, std::string_view reason) {
  std::lock_guard lock(mutex_);
  const auto admission = limit_.admit(logging::LineRateLimit::Clock::now());
  if (admission.dropped_before > 0) print_dropped(admission.dropped_before);
  if (admission.write) {
    std::string line = "http: TLS handshake error from ";
    line.append(remote).append(": ").append(reason);
    logging::print(line);
  } else if (!report_pending_) {
    // The flag keeps one wait chain at a time, so timer_ never has two waiters.
    report_pending_ = true;
    asio::post(executor_, [this] { wait_to_report(); });
  }
}

void HandshakeFailureLog::print_dropped(std::uint64_t dropped) {
  logging::print("http: TLS handshake error ... and " + std::to_string(dropped) + " more");
}

void HandshakeFailureLog::wait_to_report() {
  std::lock_guard lock(mutex_);
  const auto until = limit_.dropping_until();
  if (!until) {
    // A later line has reported the count already.
    report_pending_ = false;
    return;
  }
  timer_.expires_at(*until);
  timer_.async_wait([this](const boost::system::error_code& error) {
    if (error) return;
    {
      std::lock_guard lock(mutex_);
      // Nothing is written if a later line took the count first.
      if (auto dropped = limit_.take_dropped(logging::LineRateLimit::Clock::now()))
        print_dropped(*dropped);
    }
    // Called after the block has released mutex_, because wait_to_report takes that non-recursive
    // lock itself.
    wait_to_report();
  });
}

}  // namespace net
