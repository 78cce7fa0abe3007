#pragma once

#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "tls/openssl_handles.hpp"

namespace tls {

namespace asio = boost::asio;

// A TLS server stream on a TCP socket. OpenSSL works through a small BIO:
// it takes what Asio has read into the inbox, and writes straight to the
// socket. While a connection is idle it holds no buffer beyond a few inline
// bytes (OpenSSL releases its own), so idle keep-alive connections are cheap.
class TlsStream {
 public:
  TlsStream(asio::ip::tcp::socket socket, SSL_CTX* context);
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;
  ~TlsStream();

  asio::ip::tcp::socket& socket() { return socket_; }
  asio::any_io_executor get_executor() { return socket_.get_executor(); }
  // Cuts short whatever waits on the socket (a read started ahead, say),
  // which then completes with operation_aborted.
  void cancel() {
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }

  // Reads the first bytes of the connection in the clear, before the
  // handshake, so plain HTTP can be recognised; they are then handed to TLS.
  asio::awaitable<std::string_view> peek_first_bytes(size_t count, boost::system::error_code& ec);

  // Returns an empty error on success; otherwise a reason for the log.
  asio::awaitable<std::string> handshake();
  // The protocol ALPN chose, or empty.
  std::string_view alpn_protocol() const;

  // Waits until bytes have arrived or TLS holds some, without any buffer of
  // the caller's: an idle connection waits here holding nothing.
  asio::awaitable<void> wait_for_data(boost::system::error_code& ec);
  // Reads at least one byte; 0 with an error at the end of the stream.
  asio::awaitable<size_t> read_some(char* data, size_t size, boost::system::error_code& ec);
  // Decrypts what has already arrived, without waiting for more: 0 when no
  // whole record is there yet, and 0 with an error at the end of the stream.
  // What TLS has to send in return waits for the next write.
  size_t read_arrived(char* data, size_t size, boost::system::error_code& ec);

  // True when bytes have arrived that nobody has decrypted yet.
  bool has_arrived_data() const;
  // Starts the next read of raw bytes and returns at once; `arrived(error)`
  // is called on the socket's executor once bytes are in (then taken by
  // read_arrived or read_some) or the peer has gone. Only when nothing has
  // arrived undecrypted, and no other read may run until it is called.
  template <typename Arrived>
  void read_ahead(Arrived arrived) {
    if (read_ended_) {
      asio::post(socket_.get_executor(),
                 [arrived = std::move(arrived), error = read_ended_]() mutable { arrived(error); });
      return;
    }
    socket_.async_read_some(next_inbox(), [this, arrived = std::move(arrived)](
                                              boost::system::error_code error, size_t n) mutable {
      note_read(error, n);
      arrived(error);
    });
  }
  // As read_ahead, for a connection that may stay idle for hours: it waits
  // for readiness holding no read buffer, and takes the bytes once they are
  // there. `ready(error)` is never called from inside this call; the wait is
  // allocated with `ready`'s associated allocator.
  template <typename Ready>
  void wait_while_idle(Ready ready) {
    boost::system::error_code error = read_ended_;
    if (error || read_without_waiting(error)) {
      asio::post(socket_.get_executor(), asio::bind_allocator(asio::get_associated_allocator(ready),
                                                              [ready = std::move(ready),
                                                               error]() mutable { ready(error); }));
      return;
    }
    // The readiness wait follows the read that found nothing within this
    // call, so no readiness edge can fall between them unseen.
    small_inbox_.reset();
    inbox_ = nullptr;
    auto allocator = asio::get_associated_allocator(ready);
    socket_.async_wait(
        asio::socket_base::wait_read,
        asio::bind_allocator(
            allocator, [this, ready = std::move(ready)](boost::system::error_code error) mutable {
              if (!error && !read_without_waiting(error)) return wait_while_idle(std::move(ready));
              ready(error);
            }));
  }
  asio::awaitable<void> write_all(std::string_view bytes, boost::system::error_code& ec);
  // What a closing connection reads and drops, at most, of what the client
  // still sends: enough for what it had under way when it saw our end (a
  // request head of the largest size, pipelined requests, socket buffers on a
  // fast link), not for a client that goes on sending.
  static constexpr size_t kLingerReadLimit = 4 * 1024 * 1024;

  // Sends close_notify (best effort) and closes the socket, reading and
  // dropping up to `linger_limit` bytes that the client still sends.
  asio::awaitable<void> close(size_t linger_limit = kLingerReadLimit);
  // Closes without TLS: after a clear-text reply or a failed handshake.
  asio::awaitable<void> close_without_tls();

 private:
  static int bio_read(BIO* bio, char* out, int size);
  static int bio_write(BIO* bio, const char* in, int size);
  asio::awaitable<void> wait_readable(boost::system::error_code& ec);
  asio::mutable_buffer next_inbox();
  // Reads what has arrived without waiting; false when nothing had.
  bool read_without_waiting(boost::system::error_code& ec);
  void note_read(const boost::system::error_code& error, size_t n);
  // True, with `ec` set to how it ended, once a read of the socket has
  // ended the stream.
  bool read_has_ended(boost::system::error_code& ec) const;
  asio::awaitable<void> flush_pending(boost::system::error_code& ec);
  asio::awaitable<void> linger_and_close(size_t linger_limit);

  asio::ip::tcp::socket socket_;
  SslPtr ssl_;
  // Encrypted bytes read by Asio for OpenSSL to take. Reads go into a small
  // buffer, big enough for a typical request's record, given back while the
  // connection waits idle; after a read that filled it, the next ones use a
  // large buffer until a read comes up short.
  static constexpr size_t kSmallInbox = 512;
  static constexpr size_t kLargeInbox = 16 * 1024 + 512;
  char* small_inbox();
  std::unique_ptr<char[]> small_inbox_;
  std::unique_ptr<char[]> large_inbox_;
  char* inbox_ = nullptr;
  bool last_read_filled_ = false;
  size_t inbox_begin_ = 0;
  size_t inbox_end_ = 0;
  // Encrypted bytes the socket did not take at once; drained before any wait.
  std::string outbox_;
  bool peer_closed_ = false;
  // How the socket's reading ended (the peer's end, a reset), once it has.
  // No read is started after that: Asio's reactor stops reading ahead of
  // readiness once a read has come back empty, and the event that said so
  // has been taken, so a further read would wait for ever on a dead socket.
  boost::system::error_code read_ended_;
};

}  // namespace tls
