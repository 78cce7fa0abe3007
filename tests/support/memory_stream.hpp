#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "http/http1_stream.hpp"

namespace test_support {

namespace asio = boost::asio;

// A connection held in memory, for serving HTTP/1.1 in-process: the test is
// the client, feeding bytes and reading what the server wrote. The client's
// bytes arrive only when fed, in the pieces fed, so a test decides what has
// arrived while a handler runs. Everything completes on the executor given,
// never inside a call, as a socket's operations would. The test owns the
// wire and the server its end, a MemoryStream: a wait the server leaves
// pending holds the connection, and goes with the wire.
class MemoryWire {
 public:
  explicit MemoryWire(asio::any_io_executor executor)
      : executor_(std::move(executor)), woken_(executor_) {}
  MemoryWire(const MemoryWire&) = delete;
  MemoryWire& operator=(const MemoryWire&) = delete;

  // The client's side.
  void feed(std::string_view bytes) {
    inbox_.append(bytes);
    wake({});
  }
  // The client closes its end: reads past what it sent find the end.
  void hang_up() {
    ended_ = true;
    wake(asio::error::eof);
  }
  // Writes fail from now on, as to a client that reset the connection.
  void refuse_writes() { writes_refused_ = true; }
  std::string take_written() { return std::exchange(written_, {}); }
  const std::string& written() const { return written_; }
  bool closed() const { return closed_; }
  // A wait of the server's is under way (idle, or a read started ahead).
  bool server_waiting() const { return pending_.has_value(); }

  // The server's end (MemoryStream).
  asio::any_io_executor get_executor() const { return executor_; }

  asio::awaitable<void> wait_for_data(boost::system::error_code& ec) {
    while (inbox_.empty() && !ended_ && !cancelled_) {
      woken_.expires_at(asio::steady_timer::time_point::max());
      co_await woken_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (inbox_.empty() && ended_) ec = asio::error::eof;
    if (inbox_.empty() && !ended_) ec = asio::error::operation_aborted;
    cancelled_ = false;
  }

  asio::awaitable<std::size_t> read_some(char* data, std::size_t size,
                                         boost::system::error_code& ec) {
    co_await wait_for_data(ec);
    if (ec) co_return 0;
    co_return read_arrived(data, size, ec);
  }

  std::size_t read_arrived(char* data, std::size_t size, boost::system::error_code& ec) {
    if (inbox_.empty()) {
      if (ended_) ec = asio::error::eof;
      return 0;
    }
    const std::size_t n = std::min(size, inbox_.size());
    std::memcpy(data, inbox_.data(), n);
    inbox_.erase(0, n);
    return n;
  }

  bool has_arrived_data() const { return !inbox_.empty(); }

  template <typename Arrived>
  void read_ahead(Arrived arrived) {
    wait(std::move(arrived));
  }
  template <typename Ready>
  void wait_while_idle(Ready ready) {
    wait(std::move(ready));
  }

  void cancel() {
    if (pending_) return complete(asio::error::operation_aborted);
    cancelled_ = true;
    woken_.cancel();
  }

  asio::awaitable<void> write_all(std::string_view bytes, boost::system::error_code& ec) {
    if (writes_refused_ || closed_) {
      ec = asio::error::broken_pipe;
      co_return;
    }
    written_.append(bytes);
    co_return;
  }

  asio::awaitable<void> close() {
    closed_ = true;
    co_return;
  }

 private:
  using Waiter = asio::any_completion_handler<void(boost::system::error_code)>;

  template <typename Handler>
  void wait(Handler handler) {
    pending_.emplace(std::move(handler));
    if (!inbox_.empty()) return complete({});
    if (ended_) return complete(asio::error::eof);
  }

  void wake(boost::system::error_code error) {
    woken_.cancel();
    if (pending_) complete(error);
  }

  // The wait's handler runs later on the executor, as a socket's would.
  void complete(boost::system::error_code error) {
    asio::post(executor_,
               [waiter = std::move(*pending_), error]() mutable { std::move(waiter)(error); });
    pending_.reset();
  }

  asio::any_io_executor executor_;
  asio::steady_timer woken_;
  std::string inbox_;
  std::string written_;
  std::optional<Waiter> pending_;
  bool ended_ = false;
  bool cancelled_ = false;
  bool closed_ = false;
  bool writes_refused_ = false;
};

// The server's end of a MemoryWire.
class MemoryStream {
 public:
  explicit MemoryStream(MemoryWire& wire) : wire_(wire) {}

  asio::any_io_executor get_executor() const { return wire_.get_executor(); }
  asio::awaitable<void> wait_for_data(boost::system::error_code& ec) {
    return wire_.wait_for_data(ec);
  }
  asio::awaitable<std::size_t> read_some(char* data, std::size_t size,
                                         boost::system::error_code& ec) {
    return wire_.read_some(data, size, ec);
  }
  std::size_t read_arrived(char* data, std::size_t size, boost::system::error_code& ec) {
    return wire_.read_arrived(data, size, ec);
  }
  bool has_arrived_data() const { return wire_.has_arrived_data(); }
  template <typename Arrived>
  void read_ahead(Arrived arrived) {
    wire_.read_ahead(std::move(arrived));
  }
  template <typename Ready>
  void wait_while_idle(Ready ready) {
    wire_.wait_while_idle(std::move(ready));
  }
  void cancel() { wire_.cancel(); }
  asio::awaitable<void> write_all(std::string_view bytes, boost::system::error_code& ec) {
    return wire_.write_all(bytes, ec);
  }
  asio::awaitable<void> close() { return wire_.close(); }

 private:
  MemoryWire& wire_;
};

static_assert(http::Http1Stream<MemoryStream>);

}  // namespace test_support
