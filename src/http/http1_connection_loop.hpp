#pragma once

// The HTTP/1.1 connection loop over any Http1Stream. Included by the one
// source that compiles it for the TLS stream (http1_connection.cpp), and by
// the tests and the fuzzer that compile it for an in-memory stream; nothing
// else needs it.

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "http/connection_activity.hpp"
#include "http/connection_context.hpp"
#include "http/error_reply.hpp"
#include "http/exchange.hpp"
#include "http/held_request_bytes.hpp"
#include "http/http1_hangup_watch.hpp"
#include "http/http1_stream.hpp"
#include "http/http1_wire.hpp"
#include "http/reply_rules.hpp"
#include "http/request_head_parser.hpp"
#include "http/router.hpp"

namespace http {

namespace http1_loop {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// A body the handler leaves unread is discarded up to this size so the
// connection can go on; a longer one closes it.
inline constexpr std::uint64_t kUnreadBodyLimit = 256 * 1024;

enum class HeadResult { ok, closed, too_large, malformed, over_budget, unsupported_coding };

// What an HTTP/1.x connection keeps between requests, and all that an idle
// one holds: no coroutine frame, no read buffer, no parser.
template <Http1Stream Stream>
struct IdleConnection {
  IdleConnection(std::unique_ptr<Stream> s, const ConnectionContext& c, std::string r,
                 std::unique_ptr<ConnectionActivity> a)
      : stream(std::move(s)), context(c), remote(std::move(r)), activity(std::move(a)) {}

  std::unique_ptr<Stream> stream;
  const ConnectionContext& context;
  std::string remote;
  // After the stream, so that it goes first: it may point into the stream.
  std::unique_ptr<ConnectionActivity> activity;
  // The requests' coroutine is spawned bound to its slot: a client that
  // hangs up while its handler waits is signalled here, which cancels the
  // handler.
  asio::cancellation_signal hangup;
};

// Serves requests while the client sends them; a coroutine of its own per
// busy spell of the connection.
template <Http1Stream Stream>
class Http1Connection final : public StopListener {
 public:
  explicit Http1Connection(IdleConnection<Stream>& idle)
      : stream_(*idle.stream),
        exchanges_(*idle.context.router, idle.remote, idle.activity.get()),
        held_(*idle.context.held_request_bytes),
        watch_(stream_, buffer_, idle.hangup) {
    if (auto* activity = exchanges_.activity()) activity->listen_for_stop(this);
  }
  ~Http1Connection() {
    if (auto* activity = exchanges_.activity()) activity->listen_for_stop(nullptr);
  }
  Http1Connection(const Http1Connection&) = delete;
  Http1Connection& operator=(const Http1Connection&) = delete;

  // The server stops: the request being served is answered, and then the
  // connection closes instead of waiting for another.
  void stop_taking_requests() override { stopping_ = true; }

  // Serves what has arrived and what follows it; true once the connection
  // is idle with nothing read ahead or buffered, false once it is closed.
  asio::awaitable<bool> run(boost::system::error_code woken) {
    if (woken) {
      co_await close_stream();
      co_return false;
    }
    for (;;) {
      if (buffer_.size() == 0 && watch_.settled() && !stream_.has_arrived_data()) co_return true;
      parser_.emplace();
      HeadResult result = co_await read_head();
      if (result == HeadResult::closed) {
        co_await close_stream();
        co_return false;
      }
      if (result == HeadResult::too_large) {
        co_await reply_and_close(http1_refusal(ExchangeStart::head_too_large));
        co_return false;
      }
      if (result == HeadResult::malformed) {
        co_await reply_and_close(kHttp1BadRequestReply);
        co_return false;
      }
      if (result == HeadResult::unsupported_coding) {
        co_await reply_and_close(kHttp1UnsupportedCodingReply);
        co_return false;
      }
      if (result == HeadResult::ok) {
        give_back_read_buffer();
        // The request holds its head and, while its handler runs, its
        // copies and the handler's own state: drawn whole, no allowance,
        // so that the budget bounds how many requests wait for the utility
        // at once.
        const size_t beyond_buffer =
            buffer_.capacity() > kHeadAllowance ? buffer_.capacity() - kHeadAllowance : 0;
        const size_t head = parser_->held_bytes() + beyond_buffer;
        if (!held_.resize(running_request_draw(head, parser_->target().size()),
                          leave_free_for(head)))
          result = HeadResult::over_budget;
      }
      if (result == HeadResult::over_budget) {
        parser_.reset();
        buffer_ = beast::flat_buffer();
        held_.release();
        co_await reply_and_close(kHttp1OverBudgetReply);
        co_return false;
      }
      const bool keep_open = co_await serve_one();
      parser_.reset();
      held_.release();
      if (!keep_open || stopping_) {
        co_await close_stream();
        co_return false;
      }
      if (buffer_.size() == 0) {
        buffer_ = beast::flat_buffer();
        if (!co_await watch_.call_off()) {
          co_await close_stream();
          co_return false;
        }
      }
    }
  }

 private:
  // `reading_head`: the buffer's growth is drawn from the budget before it
  // is allocated; false with `over_budget_` set when it may not grow.
  asio::awaitable<bool> fill(boost::system::error_code& ec, bool reading_head = false) {
    if (!watch_.settled() && !co_await watch_.settle(ec)) co_return false;
    // The read buffer is taken only once bytes are there to put in it.
    co_await stream_.wait_for_data(ec);
    if (ec) co_return false;
    size_t want = std::max(kHttp1ReadChunk, std::min<size_t>(buffer_.size(), 64 * 1024));
    if (reading_head && buffer_.size() + want > buffer_.capacity()) {
      // Doubling, as the buffer itself would grow.
      const size_t grown = std::max(buffer_.size() + want, 2 * buffer_.size());
      if (!held_.resize_beyond(grown + parser_->held_bytes(), kHeadAllowance,
                               kOrdinaryRequestReserve)) {
        over_budget_ = true;
        co_return false;
      }
      buffer_.reserve(grown);
    }
    auto space = buffer_.prepare(want);
    size_t n = co_await stream_.read_some(static_cast<char*>(space.data()), space.size(), ec);
    buffer_.commit(n);
    co_return n > 0;
  }

  // A head that grew the read buffer past the allowance is now parsed, and
  // copied into the request: the buffer keeps only what follows it (a
  // pipelined request, say), so that a waiting request holds one copy.
  void give_back_read_buffer() {
    if (buffer_.capacity() <= kHeadAllowance) return;
    beast::flat_buffer rest;
    rest.commit(asio::buffer_copy(rest.prepare(buffer_.size()), buffer_.data()));
    buffer_ = std::move(rest);
  }

  asio::awaitable<void> close_stream() { return watch_.close_stream(); }

  asio::awaitable<HeadResult> read_head() {
    bool received_any = buffer_.size() > 0;
    for (;;) {
      if (buffer_.size() > 0) {
        beast::error_code ec;
        size_t used = parser_->put_head(buffer_.data(), ec);
        buffer_.consume(used);
        if (!ec && parser_->is_header_done())
          co_return watch_.hung_up() ? HeadResult::closed : HeadResult::ok;
        if (ec && parser_->unsupported_transfer_coding()) co_return HeadResult::unsupported_coding;
        if (ec == bhttp::error::header_limit) co_return HeadResult::too_large;
        if (ec && ec != bhttp::error::need_more) co_return HeadResult::malformed;
        if (buffer_.size() > kRequestHeadLimit) co_return HeadResult::too_large;
      }
      // What the head holds so far, in the buffer and parsed, past the
      // allowance of every connection.
      if (!held_.resize_beyond(buffer_.capacity() + parser_->held_bytes(), kHeadAllowance,
                               kOrdinaryRequestReserve))
        co_return HeadResult::over_budget;
      boost::system::error_code ec;
      if (!co_await fill(ec, true)) {
        if (over_budget_) co_return HeadResult::over_budget;
        co_return received_any ? HeadResult::malformed : HeadResult::closed;
      }
      received_any = true;
    }
  }

  // Reads and drops the rest of the request body; false when it is too long
  // to wait for, or the stream ended.
  asio::awaitable<bool> discard_body() {
    parser_->eager(true);
    while (!parser_->is_done()) {
      if (buffer_.size() > 0) {
        beast::error_code ec;
        size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec && ec != bhttp::error::need_more) co_return false;
        if (parser_->is_done()) break;
      }
      if (parser_->body_bytes() > kUnreadBodyLimit) co_return false;
      boost::system::error_code ec;
      if (!co_await fill(ec)) co_return false;
    }
    co_return true;
  }

  asio::awaitable<void> reply_and_close(std::string_view bytes) {
    boost::system::error_code ec;
    co_await stream_.write_all(bytes, ec);
    co_await close_stream();
  }

  // Serves the parsed request; false when the connection must close.
  asio::awaitable<bool> serve_one() {
    const bool http10 = parser_->version() < 11;
    Request request;
    request.method = parser_->method();
    request.target = parser_->target();
    request.remote_addr = exchanges_.remote_addr();
    request.waiting_on_connection = &waiting_on_connection_;
    request.headers = std::move(parser_->headers());
    const size_t host_count = request.headers.values("Host").size();
    if (!http10 && host_count == 0) {
      co_await reply_and_close(kHttp1MissingHostReply);
      co_return false;
    }
    if (host_count > 1) {
      co_await reply_and_close(kHttp1TooManyHostsReply);
      co_return false;
    }
    bool keep_alive = parser_->keep_alive();
    ResponseWriter writer;

    const ExchangeStart start = exchanges_.start(request, false, writer);
    switch (start) {
      case ExchangeStart::answered:
        break;
      case ExchangeStart::answered_then_close:
        keep_alive = false;
        break;
      case ExchangeStart::bad_target:
      case ExchangeStart::head_too_large:
        co_await reply_and_close(http1_refusal(start));
        co_return false;
      case ExchangeStart::connection_closing:
        co_return false;
      case ExchangeStart::run_handler: {
        request.watch_for_hangup = [this] { watch_.watch(); };
        watch_.handler_running(true);
        const HandlerEnd end =
            co_await exchanges_.run_handler(request, writer, watch_.client_gone());
        watch_.handler_running(false);
        if (end != HandlerEnd::answered || watch_.client_gone()) {
          // No one reads an answer, or the handler may have left the
          // connection anywhere: it closes without one.
          if (watch_.client_gone()) co_await asio::this_coro::reset_cancellation_state();
          co_return false;
        }
        break;
      }
    }

    // The client may hold back a body until it sees 100 Continue, which we
    // never send: the next bytes on the connection cannot be trusted.
    auto expect = request.headers.get("Expect");
    if (!parser_->is_done()) {
      if (expect && equals_ignoring_case(*expect, "100-continue")) {
        keep_alive = false;
      } else if (!co_await discard_body()) {
        keep_alive = false;
      }
    }

    ReplyHead head =
        finish_reply(writer, request.method, http10 ? Protocol::http1_0 : Protocol::http1_1);
    if (head.framing == BodyFraming::until_close) keep_alive = false;
    if (!keep_alive && !http10) {
      head.headers.set("Connection", "close");
    } else if (keep_alive && http10) {
      head.headers.set("Connection", "keep-alive");
    }
    if (auto c = head.headers.get("Connection"); c && equals_ignoring_case(*c, "close"))
      keep_alive = false;

    boost::system::error_code ec;
    co_await write_reply(head, writer.body(), ec);
    if (ec) co_return false;
    co_return keep_alive;
  }

  asio::awaitable<void> write_reply(const ReplyHead& head, const std::string& body,
                                    boost::system::error_code& ec) {
    const Http1ReplyBytes reply = frame_http1_reply(head, body);
    // The whole answer stays in memory until its last byte is out.
    unsent_ = reply.first.size() + (reply.body_apart ? body.size() : 0);
    co_await write_answer(reply.first, ec);
    if (!ec && reply.body_apart) co_await write_answer(body, ec);
    if (!ec && reply.chunked) co_await stream_.write_all(kHttp1LastChunk, ec);
    unsent_ = 0;
    if (auto* activity = exchanges_.activity()) activity->answer_bytes(0, 0, false);
  }

  // Writes a record's worth at a time, telling the server of each piece the
  // socket took: a client that reads takes an answer however large, one
  // that has stopped is seen to, and closed once answers held for such
  // clients pass their budget.
  asio::awaitable<void> write_answer(std::string_view bytes, boost::system::error_code& ec) {
    constexpr size_t kPiece = 16 * 1024;
    if (auto* activity = exchanges_.activity()) activity->answer_bytes(unsent_, 0, true);
    while (!bytes.empty()) {
      const std::string_view piece = bytes.substr(0, kPiece);
      co_await stream_.write_all(piece, ec);
      if (ec) co_return;
      bytes.remove_prefix(piece.size());
      if (auto* activity = exchanges_.activity())
        activity->answer_bytes(unsent_, piece.size(), true);
    }
  }

  Stream& stream_;
  // With the connection's remote address and activity.
  Exchanges exchanges_;
  // One request at a time, so at most one of them waits.
  WaitingOnConnection waiting_on_connection_;
  beast::flat_buffer buffer_;
  std::optional<RequestHeadParser> parser_;
  // The read buffer and the head: drawn past the allowance while the head is
  // read, whole while its request is served.
  HeldDraw held_;

  bool over_budget_ = false;
  bool stopping_ = false;
  // The reply being written, all of which is held until it is out.
  size_t unsent_ = 0;
  Http1HangupWatch<Stream> watch_;
};

template <Http1Stream Stream>
void serve_while_busy(std::unique_ptr<IdleConnection<Stream>> idle,
                      boost::system::error_code woken);

// Asio's own allocator hands operations whatever recycled block is at hand,
// often one sized for a coroutine frame; a wait that may last for hours
// takes only the bytes it needs.
template <typename T>
struct ExactAllocator {
  using value_type = T;
  ExactAllocator() = default;
  template <typename U>
  ExactAllocator(const ExactAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, size_t) { ::operator delete(p); }
  template <typename U>
  bool operator==(const ExactAllocator<U>&) const {
    return true;
  }
};

// An idle connection waits in a plain callback, not in a coroutine, and
// holds no read buffer; the requests' coroutine starts again once bytes are
// there.
template <Http1Stream Stream>
void wait_while_idle(std::unique_ptr<IdleConnection<Stream>> idle) {
  Stream& stream = *idle->stream;
  stream.wait_while_idle(asio::bind_allocator(
      ExactAllocator<void>(),
      [idle = std::move(idle)](const boost::system::error_code& error) mutable {
        serve_while_busy(std::move(idle), error);
      }));
}

template <Http1Stream Stream>
asio::awaitable<bool> serve_spell(IdleConnection<Stream>& idle, boost::system::error_code woken) {
  Http1Connection<Stream> connection(idle);
  co_return co_await connection.run(woken);
}

template <Http1Stream Stream>
void serve_while_busy(std::unique_ptr<IdleConnection<Stream>> idle,
                      boost::system::error_code woken) {
  IdleConnection<Stream>& connection = *idle;
  asio::co_spawn(connection.stream->get_executor(), serve_spell(connection, woken),
                 asio::bind_cancellation_slot(
                     connection.hangup.slot(),
                     [idle = std::move(idle)](const std::exception_ptr&, bool now_idle) mutable {
                       if (!now_idle) return;
                       // The finished spell's hang-up handler goes too: nothing
                       // waits to be cancelled until the next spell binds its own.
                       idle->hangup.slot().clear();
                       wait_while_idle(std::move(idle));
                     }));
}

}  // namespace http1_loop

// Serves HTTP/1.x on `stream` as serve_http1 does on a TLS stream.
template <Http1Stream Stream>
void serve_http1_on(std::unique_ptr<Stream> stream, const ConnectionContext& context,
                    std::string remote_addr, std::unique_ptr<ConnectionActivity> activity) {
  http1_loop::serve_while_busy(
      std::make_unique<http1_loop::IdleConnection<Stream>>(
          std::move(stream), context, std::move(remote_addr), std::move(activity)),
      {});
}

}  // namespace http
