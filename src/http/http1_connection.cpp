#include "http/http1_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "http/held_request_bytes.hpp"
#include "http/panic_report.hpp"
#include "http/reply_rules.hpp"
#include "http/request_head_parser.hpp"
#include "http/request_target.hpp"
#include "http/router.hpp"
#include "http/status_text.hpp"
#include "log/logger.hpp"

namespace http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// A body the handler leaves unread is discarded up to this size so the
// connection can go on; a longer one closes it.
constexpr std::uint64_t kUnreadBodyLimit = 256 * 1024;
constexpr size_t kReadChunk = 4096;
// What a connection reads ahead while its handler waits, the allowance a
// head may take anyway: enough for a pipelined request or two, or the start
// of a body. Past it the connection stops reading, and stops watching: a
// client that sent more than this and then hangs up is noticed only when its
// handler is done, so its request runs the utility for no one. Each
// connection has one request running at a time, the connection cap and the
// utility's run slots bound what that costs, and the client's own further
// bytes wait in the socket.
constexpr size_t kReadAheadLimit = kHeadAllowance;
// A body up to this size goes out in the same write as the head.
constexpr size_t kBodyInSameWrite = 16 * 1024;

constexpr std::string_view kErrorHeaders =
    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

std::string plain_error_reply(std::string_view status_and_text, std::string_view detail = {}) {
  std::string reply = "HTTP/1.1 ";
  reply.append(status_and_text).append(kErrorHeaders).append(status_and_text);
  if (!detail.empty()) reply.append(": ").append(detail);
  return reply;
}

// Past the budget of held request bytes: the client may try again soon, once
// requests waiting now have been answered. In the style of plain_error_reply,
// with the time to wait.
const std::string kOverBudgetReply =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Retry-After: 1\r\nConnection: close\r\n\r\n"
    "503 Service Unavailable: too many requests held at once";

// A transfer coding other than a lone "chunked": the body's end is unknown,
// so nothing after the head can be read as a request. In the style of
// plain_error_reply, with a text of its own that does not echo the coding.
const std::string kUnsupportedCodingReply = std::string("HTTP/1.1 501 Not Implemented")
                                                .append(kErrorHeaders)
                                                .append("Unsupported transfer encoding");

enum class HeadResult { ok, closed, too_large, malformed, over_budget, unsupported_coding };

// Line breaks become blanks. Values almost never hold one: two memchr
// scans and one append, not a push_back per byte, on every kept-alive request.
void append_sanitised(std::string& out, std::string_view text) {
  if (text.find('\r') == std::string_view::npos && text.find('\n') == std::string_view::npos) {
    out.append(text);
    return;
  }
  for (char c : text) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

// `room_after` is what the caller appends to the head in the same write: the
// string is allocated once, at its final size.
std::string serialize_head(const ReplyHead& head, size_t room_after) {
  size_t size = 32 + room_after;
  for (const auto& [name, value] : head.headers.fields()) size += name.size() + value.size() + 4;
  std::string out;
  out.reserve(size);
  out.append("HTTP/1.1 ");
  out.append(std::to_string(head.status));
  out.push_back(' ');
  out.append(status_text(head.status));
  out.append("\r\n");
  for (const auto& [name, value] : head.headers.fields()) {
    append_sanitised(out, name);
    out.append(": ");
    append_sanitised(out, value);
    out.append("\r\n");
  }
  out.append("\r\n");
  return out;
}

// What an HTTP/1.x connection keeps between requests, and all that an idle
// one holds: no coroutine frame, no read buffer, no parser.
struct IdleConnection {
  IdleConnection(std::unique_ptr<tls::TlsStream> s, const ConnectionContext& c, std::string r,
                 std::unique_ptr<ConnectionActivity> a)
      : stream(std::move(s)), context(c), remote(std::move(r)), activity(std::move(a)) {}

  std::unique_ptr<tls::TlsStream> stream;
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
class Http1Connection {
 public:
  explicit Http1Connection(IdleConnection& idle)
      : stream_(*idle.stream),
        context_(idle.context),
        remote_(idle.remote),
        activity_(idle.activity.get()),
        hangup_(idle.hangup) {}

  // Serves what has arrived and what follows it; true once the connection
  // is idle with nothing read ahead or buffered, false once it is closed.
  asio::awaitable<bool> run(boost::system::error_code woken) {
    if (woken) {
      co_await close_stream();
      co_return false;
    }
    for (;;) {
      if (buffer_.size() == 0 && read_ahead_ == ReadAhead::none && !stream_.has_arrived_data())
        co_return true;
      parser_.emplace();
      HeadResult result = co_await read_head();
      if (result == HeadResult::closed) {
        co_await close_stream();
        co_return false;
      }
      if (result == HeadResult::too_large) {
        co_await reply_and_close(plain_error_reply("431 Request Header Fields Too Large"));
        co_return false;
      }
      if (result == HeadResult::malformed) {
        co_await reply_and_close(plain_error_reply("400 Bad Request"));
        co_return false;
      }
      if (result == HeadResult::unsupported_coding) {
        co_await reply_and_close(kUnsupportedCodingReply);
        co_return false;
      }
      if (result == HeadResult::ok) {
        give_back_read_buffer();
        // The request holds its head and, while its handler runs, the
        // handler's own state: drawn whole, no allowance, so that the
        // budget bounds how many requests wait for the utility at once.
        const size_t beyond_buffer =
            buffer_.capacity() > kHeadAllowance ? buffer_.capacity() - kHeadAllowance : 0;
        const size_t head = parser_->held_bytes() + beyond_buffer;
        if (!held_.resize(head + kRunningHandlerCost, leave_free_for(head)))
          result = HeadResult::over_budget;
      }
      if (result == HeadResult::over_budget) {
        parser_.reset();
        buffer_ = beast::flat_buffer();
        held_.release();
        co_await reply_and_close(kOverBudgetReply);
        co_return false;
      }
      const bool keep_open = co_await serve_one();
      parser_.reset();
      held_.release();
      if (!keep_open) {
        co_await close_stream();
        co_return false;
      }
      if (buffer_.size() == 0) {
        buffer_ = beast::flat_buffer();
        if (!co_await call_off_read_ahead()) {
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
    if (read_ahead_ != ReadAhead::none && !co_await settle_read_ahead(ec)) co_return false;
    // The read buffer is taken only once bytes are there to put in it.
    co_await stream_.wait_for_data(ec);
    if (ec) co_return false;
    size_t want = std::max(kReadChunk, std::min<size_t>(buffer_.size(), 64 * 1024));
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

  // Once a handler has said it will wait long, the connection reads on at
  // once, so that a client that hangs up is noticed and its handler
  // cancelled: a request still waiting for its turn at the utility then never
  // runs it. Bytes that arrive meanwhile (a pipelined request, a body, a stray
  // byte) go to the read buffer and the watch reads on behind them, so that
  // sending something first does not hide the leaving; they are read as the
  // next request would read them anyway.
  void watch_for_hangup() {
    if (!handler_running_) return;
    if (read_ahead_ == ReadAhead::in_flight) return;  // its arrival is looked at
    if (read_ahead_ != ReadAhead::none) return look_for_hangup();
    while (stream_.has_arrived_data()) {
      auto space = read_ahead_space();
      if (space.size() == 0) return;
      boost::system::error_code ec;
      const size_t n = stream_.read_arrived(static_cast<char*>(space.data()), space.size(), ec);
      buffer_.commit(n);
      if (ec) return client_left();
      if (n == 0) break;  // part of a record: the rest is still to come
    }
    if (buffer_.size() >= kReadAheadLimit) return;
    read_ahead_ = ReadAhead::in_flight;
    stream_.read_ahead([this](const boost::system::error_code& error) {
      read_ahead_ = error ? ReadAhead::failed : ReadAhead::arrived;
      read_ahead_error_ = error;
      if (read_ahead_done_) read_ahead_done_->cancel();
      if (handler_running_) look_for_hangup();
    });
  }

  void look_for_hangup() {
    if (read_ahead_ == ReadAhead::arrived) {
      read_ahead_ = ReadAhead::none;
      return watch_for_hangup();
    }
    if (hung_up()) client_left();
  }

  void client_left() {
    client_gone_ = true;
    hangup_.emit(asio::cancellation_type::terminal);
  }

  // A read started ahead found the stream ended: requests the client sent
  // before it left are not served either.
  bool hung_up() const {
    return read_ahead_ == ReadAhead::failed && read_ahead_error_ != asio::error::operation_aborted;
  }

  // Room in the read buffer for bytes read while a handler runs, empty once
  // kReadAheadLimit bytes are buffered. The buffer grows as a read needs it,
  // never past the limit (its own growth would double past it).
  asio::mutable_buffer read_ahead_space() {
    if (buffer_.size() >= kReadAheadLimit) return {};
    const size_t want = std::min(kReadChunk, kReadAheadLimit - buffer_.size());
    if (buffer_.capacity() - buffer_.size() < want) {
      beast::flat_buffer grown;
      grown.reserve(
          std::min(kReadAheadLimit, std::max(2 * buffer_.capacity(), buffer_.size() + want)));
      grown.commit(asio::buffer_copy(grown.prepare(buffer_.size()), buffer_.data()));
      buffer_ = std::move(grown);
    }
    return buffer_.prepare(want);
  }

  // A connection going idle holds no coroutine: a read started ahead for a
  // handler now done is called off. False when it found the stream ended.
  asio::awaitable<bool> call_off_read_ahead() {
    boost::system::error_code ignored;
    if (read_ahead_ == ReadAhead::in_flight) stream_.socket().cancel(ignored);
    boost::system::error_code ec;
    co_return co_await settle_read_ahead(ec) || ec == asio::error::operation_aborted;
  }

  // Closing reads whatever the client still sends; a read started ahead
  // must be out of the way first.
  asio::awaitable<void> close_stream() {
    boost::system::error_code ignored;
    if (read_ahead_ == ReadAhead::in_flight) stream_.socket().cancel(ignored);
    co_await settle_read_ahead(ignored);
    co_await stream_.close();
  }

  // Lets a read started ahead finish and hands on its outcome; false when
  // the stream has ended.
  asio::awaitable<bool> settle_read_ahead(boost::system::error_code& ec) {
    while (read_ahead_ == ReadAhead::in_flight) {
      if (!read_ahead_done_) read_ahead_done_.emplace(stream_.socket().get_executor());
      read_ahead_done_->expires_at(asio::steady_timer::time_point::max());
      co_await read_ahead_done_->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (read_ahead_ == ReadAhead::failed) ec = std::exchange(read_ahead_error_, {});
    read_ahead_ = ReadAhead::none;
    co_return !ec;
  }

  void report_panic(const std::exception_ptr& failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      logging::print(panic_report(remote_, e.what()));
    } catch (...) {
      logging::print(panic_report(remote_, "unknown exception"));
    }
  }

  static bool is_cancellation(const std::exception_ptr& failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
      return e.code() == asio::error::operation_aborted;
    } catch (...) {
      return false;
    }
  }

  asio::awaitable<HeadResult> read_head() {
    bool received_any = buffer_.size() > 0;
    for (;;) {
      if (buffer_.size() > 0) {
        beast::error_code ec;
        size_t used = parser_->put_head(buffer_.data(), ec);
        buffer_.consume(used);
        if (!ec && parser_->is_header_done())
          co_return hung_up() ? HeadResult::closed : HeadResult::ok;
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

  asio::awaitable<void> reply_and_close(const std::string& bytes) {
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
    request.remote_addr = remote_;
    request.waiting_on_connection = &waiting_on_connection_;
    request.headers = std::move(parser_->headers());
    const size_t host_count = request.headers.values("Host").size();
    if (!http10 && host_count == 0) {
      co_await reply_and_close(
          plain_error_reply("400 Bad Request", "missing required Host header"));
      co_return false;
    }
    if (host_count > 1) {
      co_await reply_and_close(plain_error_reply("400 Bad Request", "too many Host headers"));
      co_return false;
    }
    bool keep_alive = parser_->keep_alive();
    ResponseWriter writer;

    if (request.target == "*") {
      if (request.method != "OPTIONS") {
        writer.header().set("Connection", "close");
        writer.write_header(400);
        keep_alive = false;
      } else {
        writer.header().set("Content-Length", "0");
      }
    } else {
      if (!split_target(request.target, request)) {
        co_await reply_and_close(plain_error_reply("400 Bad Request"));
        co_return false;
      }
      request.watch_for_hangup = [this] { watch_for_hangup(); };
      if (activity_ && !activity_->handler_started()) co_return false;
      handler_running_ = true;
      std::exception_ptr failure;
      try {
        co_await context_.router->serve(writer, request);
      } catch (...) {
        failure = std::current_exception();
      }
      handler_running_ = false;
      if (activity_) activity_->handler_finished();
      if (failure || client_gone_) {
        // No one reads an answer. Failing is only noticing the hang-up when
        // the client is gone, and no panic.
        if (client_gone_) co_await asio::this_coro::reset_cancellation_state();
        if (failure && !(client_gone_ && is_cancellation(failure))) report_panic(failure);
        co_return false;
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
    constexpr size_t kSizeLine = 32;
    constexpr std::string_view kLastChunk = "\r\n0\r\n\r\n";
    const size_t room_after = head.framing == BodyFraming::chunked ? kSizeLine
                              : head.framing != BodyFraming::none && body.size() <= kBodyInSameWrite
                                  ? body.size()
                                  : 0;
    std::string out = serialize_head(head, room_after);
    const bool body_apart = head.framing == BodyFraming::chunked ||
                            (head.framing != BodyFraming::none && body.size() > kBodyInSameWrite);
    if (head.framing == BodyFraming::chunked) {
      char size_line[kSizeLine];
      int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", body.size());
      out.append(size_line, static_cast<size_t>(n));
    } else if (head.framing != BodyFraming::none && !body_apart) {
      out.append(body);
    }
    // The whole answer stays in memory until its last byte is out.
    unsent_ = out.size() + (body_apart ? body.size() : 0);
    co_await write_answer(out, ec);
    if (!ec && body_apart) co_await write_answer(body, ec);
    if (!ec && head.framing == BodyFraming::chunked) co_await stream_.write_all(kLastChunk, ec);
    unsent_ = 0;
    if (activity_) activity_->answer_bytes(0, 0, false);
  }

  // Writes a record's worth at a time, telling the server of each piece the
  // socket took: a client that reads takes an answer however large, one
  // that has stopped is seen to, and closed once answers held for such
  // clients pass their budget.
  asio::awaitable<void> write_answer(std::string_view bytes, boost::system::error_code& ec) {
    constexpr size_t kPiece = 16 * 1024;
    if (activity_) activity_->answer_bytes(unsent_, 0, true);
    while (!bytes.empty()) {
      const std::string_view piece = bytes.substr(0, kPiece);
      co_await stream_.write_all(piece, ec);
      if (ec) co_return;
      bytes.remove_prefix(piece.size());
      if (activity_) activity_->answer_bytes(unsent_, piece.size(), true);
    }
  }

  tls::TlsStream& stream_;
  const ConnectionContext& context_;
  const std::string& remote_;
  ConnectionActivity* activity_;
  // One request at a time, so at most one of them waits.
  WaitingOnConnection waiting_on_connection_;
  beast::flat_buffer buffer_;
  std::optional<RequestHeadParser> parser_;
  // The read buffer and the head: drawn past the allowance while the head is
  // read, whole while its request is served.
  HeldDraw held_{*context_.held_request_bytes};

  enum class ReadAhead { none, in_flight, arrived, failed };
  ReadAhead read_ahead_ = ReadAhead::none;
  boost::system::error_code read_ahead_error_;
  // Made only when a read started ahead has to be waited for.
  std::optional<asio::steady_timer> read_ahead_done_;
  bool handler_running_ = false;
  bool client_gone_ = false;
  bool over_budget_ = false;
  // The reply being written, all of which is held until it is out.
  size_t unsent_ = 0;
  asio::cancellation_signal& hangup_;
};

void serve_while_busy(std::unique_ptr<IdleConnection> idle, boost::system::error_code woken);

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
void wait_while_idle(std::unique_ptr<IdleConnection> idle) {
  tls::TlsStream& stream = *idle->stream;
  stream.wait_while_idle(asio::bind_allocator(
      ExactAllocator<void>(),
      [idle = std::move(idle)](const boost::system::error_code& error) mutable {
        serve_while_busy(std::move(idle), error);
      }));
}

asio::awaitable<bool> serve_spell(IdleConnection& idle, boost::system::error_code woken) {
  Http1Connection connection(idle);
  co_return co_await connection.run(woken);
}

void serve_while_busy(std::unique_ptr<IdleConnection> idle, boost::system::error_code woken) {
  IdleConnection& connection = *idle;
  asio::co_spawn(connection.stream->socket().get_executor(), serve_spell(connection, woken),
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

}  // namespace

void serve_http1(std::unique_ptr<tls::TlsStream> stream, const ConnectionContext& context,
                 std::string remote_addr, std::unique_ptr<ConnectionActivity> activity) {
  serve_while_busy(std::make_unique<IdleConnection>(std::move(stream), context,
                                                    std::move(remote_addr), std::move(activity)),
                   {});
}

}  // namespace http
