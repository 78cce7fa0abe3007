#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <optional>
#include <utility>

#include "http/http1_stream.hpp"
#include "http/request_head_parser.hpp"

namespace http {

// What a connection reads ahead while its handler waits, the allowance a
// head may take anyway: enough for a pipelined request or two, or the start
// of a body. Past it the connection stops reading, and stops watching: a
// client that sent more than this and then hangs up is noticed only when its
// handler is done, so its request runs the utility for no one. Each
// connection has one request running at a time, the connection cap and the
// utility's run slots bound what that costs, and the client's own further
// bytes wait in the socket.
inline constexpr size_t kHttp1ReadAheadLimit = kHeadAllowance;
inline constexpr size_t kHttp1ReadChunk = 4096;

// Once a handler has said it will wait long, the connection reads on at
// once, so that a client that hangs up is noticed and its handler
// cancelled: a request still waiting for its turn at the utility then never
// runs it. Bytes that arrive meanwhile (a pipelined request, a body, a stray
// byte) go to the read buffer and the watch reads on behind them, so that
// sending something first does not hide the leaving; they are read as the
// next request would read them anyway.
template <Http1Stream Stream>
class Http1HangupWatch {
 public:
  Http1HangupWatch(Stream& stream, boost::beast::flat_buffer& buffer,
                   asio::cancellation_signal& hangup)
      : stream_(stream), buffer_(buffer), hangup_(hangup) {}

  // While a handler runs, a hang-up cancels it.
  void handler_running(bool running) { handler_running_ = running; }
  // Set once a hang-up was noticed while a handler ran; stays set.
  const bool& client_gone() const { return client_gone_; }
  // No read started ahead is under way or unsettled.
  bool settled() const { return read_ahead_ == ReadAhead::none; }

  void watch() {
    if (!handler_running_) return;
    if (read_ahead_ == ReadAhead::in_flight) return;  // its arrival is looked at
    if (read_ahead_ != ReadAhead::none) return look();
    while (stream_.has_arrived_data()) {
      auto space = read_ahead_space();
      if (space.size() == 0) return;
      boost::system::error_code ec;
      const size_t n = stream_.read_arrived(static_cast<char*>(space.data()), space.size(), ec);
      buffer_.commit(n);
      if (ec) return client_left();
      if (n == 0) break;  // part of a record: the rest is still to come
    }
    if (buffer_.size() >= kHttp1ReadAheadLimit) return;
    read_ahead_ = ReadAhead::in_flight;
    stream_.read_ahead([this](const boost::system::error_code& error) {
      read_ahead_ = error ? ReadAhead::failed : ReadAhead::arrived;
      read_ahead_error_ = error;
      if (read_ahead_done_) read_ahead_done_->cancel();
      if (handler_running_) look();
    });
  }

  // A read started ahead found the stream ended: requests the client sent
  // before it left are not served either.
  bool hung_up() const {
    return read_ahead_ == ReadAhead::failed && read_ahead_error_ != asio::error::operation_aborted;
  }

  // Lets a read started ahead finish and hands on its outcome; false when
  // the stream has ended.
  asio::awaitable<bool> settle(boost::system::error_code& ec) {
    while (read_ahead_ == ReadAhead::in_flight) {
      if (!read_ahead_done_) read_ahead_done_.emplace(stream_.get_executor());
      read_ahead_done_->expires_at(asio::steady_timer::time_point::max());
      co_await read_ahead_done_->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (read_ahead_ == ReadAhead::failed) ec = std::exchange(read_ahead_error_, {});
    read_ahead_ = ReadAhead::none;
    co_return !ec;
  }

  // A connection going idle holds no coroutine: a read started ahead for a
  // handler now done is called off. False when it found the stream ended.
  asio::awaitable<bool> call_off() {
    if (read_ahead_ == ReadAhead::in_flight) stream_.cancel();
    boost::system::error_code ec;
    co_return co_await settle(ec) || ec == asio::error::operation_aborted;
  }

  // Closing reads whatever the client still sends; a read started ahead
  // must be out of the way first.
  asio::awaitable<void> close_stream() {
    if (read_ahead_ == ReadAhead::in_flight) stream_.cancel();
    boost::system::error_code ignored;
    co_await settle(ignored);
    co_await stream_.close();
  }

 private:
  void look() {
    if (read_ahead_ == ReadAhead::arrived) {
      read_ahead_ = ReadAhead::none;
      return watch();
    }
    if (hung_up()) client_left();
  }

  void client_left() {
    client_gone_ = true;
    hangup_.emit(asio::cancellation_type::terminal);
  }

  // Room in the read buffer for bytes read while a handler runs, empty once
  // kHttp1ReadAheadLimit bytes are buffered. The buffer grows as a read
  // needs it, never past the limit (its own growth would double past it).
  asio::mutable_buffer read_ahead_space() {
    if (buffer_.size() >= kHttp1ReadAheadLimit) return {};
    const size_t want = std::min(kHttp1ReadChunk, kHttp1ReadAheadLimit - buffer_.size());
    if (buffer_.capacity() - buffer_.size() < want) {
      boost::beast::flat_buffer grown;
      grown.reserve(
          std::min(kHttp1ReadAheadLimit, std::max(2 * buffer_.capacity(), buffer_.size() + want)));
      grown.commit(asio::buffer_copy(grown.prepare(buffer_.size()), buffer_.data()));
      buffer_ = std::move(grown);
    }
    return buffer_.prepare(want);
  }

  Stream& stream_;
  boost::beast::flat_buffer& buffer_;
  asio::cancellation_signal& hangup_;

  enum class ReadAhead { none, in_flight, arrived, failed };
  ReadAhead read_ahead_ = ReadAhead::none;
  boost::system::error_code read_ahead_error_;
  // Made only when a read started ahead has to be waited for.
  std::optional<asio::steady_timer> read_ahead_done_;
  bool handler_running_ = false;
  bool client_gone_ = false;
};

}  // namespace http
