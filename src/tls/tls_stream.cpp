#include "tls/tls_stream.hpp"

#include <openssl/err.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <climits>

#include "platform/socket_io.hpp"
#include "tls/tls_context.hpp"

namespace tls {

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr size_t kMaxSslWrite = 16 * 1024;
constexpr auto kLingerAfterClose = std::chrono::milliseconds(500);

long bio_ctrl(BIO*, int cmd, long, void*) {
  // OpenSSL flushes after each flight; our writes are never buffered by the BIO.
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

}  // namespace

int TlsStream::bio_read(BIO* bio, char* out, int size) {
  auto* self = static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  if (self->inbox_begin_ == self->inbox_end_) {
    if (self->peer_closed_) return 0;
    // The stream refills the inbox through Asio and calls OpenSSL again.
    BIO_set_retry_read(bio);
    return -1;
  }
  size_t n = std::min(static_cast<size_t>(size), self->inbox_end_ - self->inbox_begin_);
  std::copy_n(self->inbox_ + self->inbox_begin_, n, out);
  self->inbox_begin_ += n;
  return static_cast<int>(n);
}

int TlsStream::bio_write(BIO* bio, const char* in, int size) {
  auto* self = static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  size_t length = static_cast<size_t>(size);
  size_t sent = 0;
  if (self->outbox_.empty()) {
    auto taken = platform::send_without_waiting(self->socket_.native_handle(), in, length);
    if (!taken) return -1;
    sent = *taken;
  }
  // Whatever the socket did not take waits in the outbox; OpenSSL is told it
  // was written, and the stream drains the outbox before it waits for anything.
  self->outbox_.append(in + sent, length - sent);
  return size;
}

TlsStream::TlsStream(asio::ip::tcp::socket socket, SSL_CTX* context)
    : socket_(std::move(socket)), ssl_(SSL_new(context)) {
  static const BioMethodPtr method = [] {
    BioMethodPtr m(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "labelserver socket"));
    BIO_meth_set_read(m.get(), &TlsStream::bio_read);
    BIO_meth_set_write(m.get(), &TlsStream::bio_write);
    BIO_meth_set_ctrl(m.get(), bio_ctrl);
    BIO_meth_set_create(m.get(), bio_create);
    return m;
  }();
  BIO* bio = BIO_new(method.get());
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_.get(), bio, bio);
  SSL_set_accept_state(ssl_.get());
}

TlsStream::~TlsStream() = default;

asio::awaitable<std::string_view> TlsStream::peek_first_bytes(size_t count,
                                                              boost::system::error_code& ec) {
  count = std::min(count, kSmallInbox);
  inbox_ = small_inbox();
  if (read_has_ended(ec)) co_return std::string_view();
  // As much as has come, at least `count`: a ClientHello then usually takes
  // this one read, not a second one for the rest of it.
  auto [error, n] = co_await asio::async_read(socket_, asio::buffer(inbox_, kSmallInbox),
                                              asio::transfer_at_least(count), kAwait);
  note_read(error, n);
  ec = error;
  co_return std::string_view(inbox_, std::min(n, count));
}

char* TlsStream::small_inbox() {
  if (!small_inbox_) small_inbox_ = std::make_unique_for_overwrite<char[]>(kSmallInbox);
  return small_inbox_.get();
}

bool TlsStream::read_without_waiting(boost::system::error_code& ec) {
  if (!socket_.non_blocking()) socket_.non_blocking(true, ec);
  if (ec) return true;
  const size_t n = socket_.read_some(next_inbox(), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    ec.clear();
    inbox_begin_ = inbox_end_ = 0;
    return false;
  }
  note_read(ec, n);
  return true;
}

asio::mutable_buffer TlsStream::next_inbox() {
  size_t capacity = kSmallInbox;
  if (last_read_filled_) {
    if (!large_inbox_) large_inbox_ = std::make_unique<char[]>(kLargeInbox);
    inbox_ = large_inbox_.get();
    capacity = kLargeInbox;
  } else {
    inbox_ = small_inbox();
    large_inbox_.reset();
  }
  return asio::buffer(inbox_, capacity);
}

void TlsStream::note_read(const boost::system::error_code& error, size_t n) {
  inbox_begin_ = 0;
  inbox_end_ = n;
  last_read_filled_ = n == (inbox_ == small_inbox_.get() ? kSmallInbox : kLargeInbox);
  if (error == asio::error::eof) peer_closed_ = true;
  // A cancelled read never reached the socket; any other error ended it.
  if (error && error != asio::error::operation_aborted) read_ended_ = error;
}

bool TlsStream::read_has_ended(boost::system::error_code& ec) const {
  if (!read_ended_) return false;
  ec = read_ended_;
  return true;
}

asio::awaitable<void> TlsStream::wait_readable(boost::system::error_code& ec) {
  if (read_has_ended(ec)) co_return;
  // A real read, not a readiness wait: Asio's read operations cannot miss a
  // readiness edge that another thread collected, and the bytes go to TLS.
  auto [error, n] = co_await socket_.async_read_some(next_inbox(), kAwait);
  note_read(error, n);
  if (error) ec = error;
}

asio::awaitable<void> TlsStream::flush_pending(boost::system::error_code& ec) {
  if (outbox_.empty()) co_return;
  auto [error, n] = co_await asio::async_write(socket_, asio::buffer(outbox_), kAwait);
  outbox_.clear();
  outbox_.shrink_to_fit();
  ec = error;
}

asio::awaitable<std::string> TlsStream::handshake() {
  for (;;) {
    ERR_clear_error();
    int rc = SSL_do_handshake(ssl_.get());
    boost::system::error_code ec;
    co_await flush_pending(ec);
    if (rc == 1) co_return ec ? ec.message() : std::string();
    if (ec) co_return ec.message();
    int error = SSL_get_error(ssl_.get(), rc);
    if (error == SSL_ERROR_WANT_READ) {
      co_await wait_readable(ec);
      if (ec == asio::error::eof) co_return "EOF";
      if (ec) co_return ec.message();
      continue;
    }
    if (peer_closed_ && ERR_peek_error() == 0) co_return "EOF";
    co_return last_tls_error_text();
  }
}

std::string_view TlsStream::alpn_protocol() const {
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl_.get(), &data, &length);
  return data ? std::string_view(reinterpret_cast<const char*>(data), length) : std::string_view{};
}

asio::awaitable<void> TlsStream::wait_for_data(boost::system::error_code& ec) {
  if (has_arrived_data() || read_has_ended(ec)) co_return;
  // The read itself, not a call of wait_readable: one coroutine frame fewer
  // held by every idle connection.
  auto [error, n] = co_await socket_.async_read_some(next_inbox(), kAwait);
  note_read(error, n);
  if (error) ec = error;
}

asio::awaitable<size_t> TlsStream::read_some(char* data, size_t size,
                                             boost::system::error_code& ec) {
  for (;;) {
    const size_t n = read_arrived(data, size, ec);
    if (n > 0) co_return n;
    // Post-handshake messages (TLS 1.3 tickets) may leave bytes to send.
    boost::system::error_code flush_error;
    co_await flush_pending(flush_error);
    if (ec) co_return 0;
    ec = flush_error;
    if (ec) co_return 0;
    co_await wait_readable(ec);
    if (ec) co_return 0;
  }
}

bool TlsStream::has_arrived_data() const {
  return inbox_begin_ != inbox_end_ || SSL_has_pending(ssl_.get());
}

size_t TlsStream::read_arrived(char* data, size_t size, boost::system::error_code& ec) {
  ERR_clear_error();
  int rc = SSL_read(ssl_.get(), data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
  if (rc > 0) return static_cast<size_t>(rc);
  int error = SSL_get_error(ssl_.get(), rc);
  if (error == SSL_ERROR_WANT_READ && !peer_closed_ && !read_ended_) return 0;
  if (error == SSL_ERROR_ZERO_RETURN || peer_closed_) {
    ec = asio::error::eof;
  } else {
    ec = asio::error::connection_reset;
  }
  return 0;
}

asio::awaitable<void> TlsStream::write_all(std::string_view bytes, boost::system::error_code& ec) {
  while (!bytes.empty()) {
    ERR_clear_error();
    size_t chunk = std::min(bytes.size(), kMaxSslWrite);
    int rc = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(chunk));
    if (rc <= 0) {
      ec = asio::error::connection_reset;
      co_return;
    }
    bytes.remove_prefix(static_cast<size_t>(rc));
    co_await flush_pending(ec);
    if (ec) co_return;
  }
}

asio::awaitable<void> TlsStream::close(size_t linger_limit) {
  ERR_clear_error();
  SSL_shutdown(ssl_.get());
  boost::system::error_code ec;
  co_await flush_pending(ec);
  co_await linger_and_close(linger_limit);
}

asio::awaitable<void> TlsStream::close_without_tls() {
  outbox_.clear();
  co_await linger_and_close(kLingerReadLimit);
}

asio::awaitable<void> TlsStream::linger_and_close(size_t linger_limit) {
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  if (!peer_closed_ && !read_ended_) {
    // Closing with unread input makes the kernel send a reset, which can
    // destroy the last reply before the client reads it. Give the client a
    // moment to see our end and close its own, reading whatever it still
    // sends, but no more than it can have had under way: a client that goes
    // on sending is not closing, and would have us read for ever.
    const auto deadline = std::chrono::steady_clock::now() + kLingerAfterClose;
    auto drain = [&]() -> asio::awaitable<void> {
      std::array<char, 4096> discard;
      size_t discarded = 0;
      // Reads that find bytes each time never wait, so the deadline is
      // checked between them as well as raced against below.
      while (discarded < linger_limit && std::chrono::steady_clock::now() < deadline) {
        auto [error, n] = co_await socket_.async_read_some(asio::buffer(discard), kAwait);
        if (error) break;
        discarded += n;
      }
    };
    // Both end before the socket closes: nothing is left to touch it, or
    // this stream, afterwards.
    asio::steady_timer timer(socket_.get_executor(), deadline);
    using namespace asio::experimental::awaitable_operators;
    co_await (drain() || timer.async_wait(kAwait));
  }
  socket_.close(ignored);
}

}  // namespace tls
