#include "http/http2_connection.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <vector>

#include "http/http2_session.hpp"
#include "http/request_head_parser.hpp"

namespace http {

namespace {

constexpr size_t kReadChunk = 16 * 1024;
// Frames are gathered into writes of about this size: fewer TLS records and
// system calls than one write per frame.
constexpr size_t kWriteBatch = 64 * 1024;
// Once the session is over (our GOAWAY sent, or the client gone), what the
// client may still have had in flight before it saw the end: a header block
// of the largest allowed list and a connection window of DATA (never raised
// above the initial 65,535 bytes), twice over for TLS framing and the small
// frames in between. More than that is a client that does not stop.
constexpr size_t kReadLimitAfterSession = 2 * (kRequestHeadLimit + 65535);

// Carries an HTTP/2 session over a TLS stream: reads what the client sends
// into it and writes what it has to send, until neither side has more.
class Http2Connection final : public StopListener {
 public:
  Http2Connection(tls::TlsStream& stream, const ConnectionContext& context,
                  const std::string& remote, ConnectionActivity* activity)
      : stream_(stream),
        activity_(activity),
        session_(
            stream.socket().get_executor(), context, remote, [this] { wake_reader(); }, activity) {
    if (activity_) activity_->listen_for_stop(this);
  }
  ~Http2Connection() {
    if (activity_) activity_->listen_for_stop(nullptr);
  }

  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  // The server stops: GOAWAY, so that the client opens its next streams
  // elsewhere; the connection ends once the streams it has are answered.
  void stop_taking_requests() override {
    session_.go_away();
    wake_reader();
  }

  asio::awaitable<void> run() {
    for (;;) {
      if (!co_await flush()) break;
      if (!session_.wants_read() && !session_.wants_write()) break;
      boost::system::error_code ec;
      // Only this wait is ever cancelled: it reads nothing but raw bytes into
      // the stream's inbox, so cutting it short cannot tear a TLS record.
      reading_ = true;
      wake_requested_ = false;
      co_await stream_.wait_for_data(ec);
      reading_ = false;
      if (ec) {
        // A finished handler cut the wait short to get its reply out.
        if (ec == asio::error::operation_aborted && wake_requested_) continue;
        break;
      }
      // Taken only while bytes are there, so an idle connection holds none.
      std::vector<char> buffer(kReadChunk);
      const size_t n = co_await stream_.read_some(buffer.data(), buffer.size(), ec);
      if (n == 0) break;
      if (!session_.receive(std::string_view(buffer.data(), n))) {
        co_await flush();
        break;
      }
    }
  }

 private:
  // Sends everything the session has queued; false when the stream failed.
  asio::awaitable<bool> flush() {
    std::string out;
    for (;;) {
      out.clear();
      if (!session_.take_output(out, kWriteBatch)) co_return false;
      // The batch counts as held until the socket has taken it; the body
      // bytes taken into it are the client's progress, and while it carries
      // some, so is the socket's queue draining.
      if (activity_) {
        const size_t sent = session_.take_answer_bytes_sent();
        activity_->answer_bytes(session_.answers_held() + out.size(), sent, sent > 0);
      }
      if (out.empty()) co_return true;
      boost::system::error_code ec;
      co_await stream_.write_all(out, ec);
      if (ec) co_return false;
    }
  }

  // The reader loop waits for bytes; a finished reply must not wait for the
  // client's next frame, so that wait is cancelled and the loop flushes.
  void wake_reader() {
    if (!reading_) return;
    wake_requested_ = true;
    boost::system::error_code ignored;
    stream_.socket().cancel(ignored);
  }

  tls::TlsStream& stream_;
  ConnectionActivity* activity_;
  bool reading_ = false;
  bool wake_requested_ = false;
  Http2Session session_;
};

}  // namespace

asio::awaitable<void> serve_http2(tls::TlsStream& stream, const ConnectionContext& context,
                                  const std::string& remote_addr, ConnectionActivity* activity) {
  {
    Http2Connection connection(stream, context, remote_addr, activity);
    co_await connection.run();
  }
  co_await stream.close(kReadLimitAfterSession);
}

}  // namespace http
