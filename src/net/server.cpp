#include "net/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "http/connection_context.hpp"
#include "http/duration_text.hpp"
#include "http/error_reply.hpp"
#include "http/held_request_bytes.hpp"
#include "http/http1_connection.hpp"
#include "http/http2_connection.hpp"
#include "log/logger.hpp"
#include "net/connection_cap.hpp"
#include "net/connection_registry.hpp"
#include "net/handshake_failure_log.hpp"
#include "net/listener.hpp"
#include "platform/accept_errors.hpp"
#include "platform/file_reading.hpp"
#include "platform/open_file_limit.hpp"
#include "platform/socket_io.hpp"
#include "platform/stop_request.hpp"
#include "server_bounds.hpp"
#include "tls/tls_context.hpp"
#include "tls/tls_stream.hpp"

namespace net {

namespace asio = boost::asio;

namespace {

using asio::ip::tcp;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

bool looks_like_plain_http(std::string_view first) {
  for (std::string_view start : {"GET /", "HEAD ", "POST ", "PUT /", "OPTIO"}) {
    if (first == start) return true;
  }
  return false;
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

// Reads the first bytes and completes the handshake; false when the
// connection is over (plain HTTP answered, or the handshake failed, logged
// either way). A coroutine of its own: its frame, with everything the
// refusals need, is gone before the connection settles down to serve.
asio::awaitable<bool> establish_tls(tls::TlsStream& stream, const std::string& remote,
                                    HandshakeFailureLog& failures) {
  boost::system::error_code ec;
  std::string_view first = co_await stream.peek_first_bytes(5, ec);
  if (looks_like_plain_http(first)) {
    co_await asio::async_write(stream.socket(), asio::buffer(http::kPlainHttpReply), kAwait);
    co_await stream.close_without_tls();
    failures.print(remote, "tls: first record does not look like a TLS handshake");
    co_return false;
  }
  std::string failure = co_await stream.handshake();
  if (!failure.empty()) {
    failures.print(remote, failure);
    co_await stream.close_without_tls();
    co_return false;
  }
  co_return true;
}

asio::awaitable<void> serve_connection(tcp::socket socket, tcp::endpoint peer,
                                       const http::ConnectionContext& context,
                                       ConnectionRegistry& registry, HandshakeFailureLog& failures,
                                       size_t loop_index) {
  std::string remote = endpoint_text(peer);
  auto stream = std::make_unique<tls::TlsStream>(std::move(socket), context.tls);
  // After the stream, so that it goes first.
  auto entry = std::make_unique<ConnectionEntry>(registry, loop_index, stream->socket());
  if (!co_await establish_tls(*stream, remote, failures)) co_return;
  if (stream->alpn_protocol() == "h2") {
    co_await http::serve_http2(*stream, context, remote, entry.get());
  } else {
    // HTTP/1.1 goes on without this coroutine: an idle keep-alive connection
    // then holds none of its frames.
    http::serve_http1(std::move(stream), context, std::move(remote), std::move(entry));
  }
}

class AcceptLoop {
 public:
  AcceptLoop(std::vector<std::unique_ptr<asio::io_context>>& workers, tcp::acceptor& acceptor,
             const http::ConnectionContext& context, ConnectionRegistry& registry,
             HandshakeFailureLog& failures)
      : workers_(workers),
        acceptor_(acceptor),
        context_(context),
        registry_(registry),
        failures_(failures) {}

  // Returns the reason serving ended; empty once it was asked to stop.
  asio::awaitable<std::string> run() {
    boost::system::error_code ignored;
    const std::string where = "accept tcp " + endpoint_text(acceptor_.local_endpoint(ignored));
    std::chrono::milliseconds delay{0};
    asio::steady_timer timer(acceptor_.get_executor());
    for (;;) {
      if (registry_.at_cap()) {
        // Room is made only for a client that is there to take it.
        co_await acceptor_.async_wait(tcp::acceptor::wait_read, kAwait);
        if (stopping_) co_return std::string();
        co_await registry_.make_room();
      }
      // Connections are dealt out to the workers in turn; each connection
      // then lives on one single-threaded context, which serialises it.
      next_ = (next_ + 1) % workers_.size();
      // The peer's address comes with the accept, with no call of its own.
      tcp::endpoint peer;
      auto [ec, socket] =
          co_await acceptor_.async_accept(workers_[next_]->get_executor(), peer, kAwait);
      if (stopping_) co_return std::string();
      if (ec) {
        std::string reason =
            where + ": " + std::string(platform::accept_call_name()) + ": " + ec.message();
        if (!platform::is_temporary_accept_error(ec)) co_return reason;
        delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                   : std::min(delay * 2, std::chrono::milliseconds(1000));
        logging::print("http: Accept error: " + reason + "; retrying in " +
                       http::duration_text(delay));
        timer.expires_after(delay);
        co_await timer.async_wait(kAwait);
        continue;
      }
      delay = std::chrono::milliseconds(0);
      registry_.count_accepted();
      platform::prepare_accepted_socket(socket.native_handle());
      socket.set_option(tcp::no_delay(true), ignored);
      auto executor = socket.get_executor();
      asio::co_spawn(
          executor,
          serve_connection(std::move(socket), peer, context_, registry_, failures_, next_),
          asio::detached);
    }
  }

  // On the accept executor: no client is accepted any more, and those not
  // yet accepted are refused.
  void stop() {
    stopping_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>>& workers_;
  size_t next_ = 0;
  tcp::acceptor& acceptor_;
  const http::ConnectionContext& context_;
  ConnectionRegistry& registry_;
  HandshakeFailureLog& failures_;
  bool stopping_ = false;
};

// Asked to stop by a service manager (an upgrade, a restart, a shutdown:
// SIGTERM from systemd, the stop event from the Windows service host), the server takes no new
// client, starts no run that waits and closes the connections that are idle, but lets every
// handler that runs finish and its answer go out, so that a label being sent to a printer is never
// cut off; then it returns. Nothing on the
// request path pays for this: the loops are only asked, here, whether a handler still runs on them.
// The runs are waited for in their own right: a run goes on when its request has gone (its
// stream reset, its connection closed), and the server ending under it would leave the utility
// writing into a pipe nobody reads, which kills it mid-print.
asio::awaitable<void> stop_when_asked(AcceptLoop& loop, ConnectionRegistry& registry,
                                      const UtilityRunsOnStop& runs) {
  auto executor = co_await asio::this_coro::executor;
  if (!co_await platform::stop_requested()) co_return;
  loop.stop();
  if (runs.stop_starting) runs.stop_starting();
  co_await registry.wind_down_connections();
  asio::steady_timer timer(executor);
  const auto deadline = std::chrono::steady_clock::now() + bounds::kStopBound;
  auto anything_under_way = [&]() -> asio::awaitable<bool> {
    if (runs.any_running && runs.any_running()) co_return true;
    co_return co_await registry.any_handler_running();
  };
  bool answers_just_made = false;
  while (std::chrono::steady_clock::now() < deadline && co_await anything_under_way()) {
    answers_just_made = true;
    timer.expires_after(std::chrono::milliseconds(50));
    co_await timer.async_wait(kAwait);
  }
  // The last answers were produced just now; a moment for them to be sent.
  // With nothing running when the stop came, the process goes at once: an
  // upgrade waits for it.
  if (answers_just_made) {
    timer.expires_after(bounds::kLastAnswersGrace);
    co_await timer.async_wait(kAwait);
  }
}

}  // namespace

Server::Server(std::string address, http::Router router, UtilityRunsOnStop runs)
    : address_(std::move(address)), router_(std::move(router)), runs_(std::move(runs)) {}

std::string Server::listen_and_serve_tls(const std::string& cert_file,
                                         const std::string& key_file) {
  auto listening = open_listener(address_);
  if (auto* error = std::get_if<std::string>(&listening)) return *error;
  UniqueSocket listener = std::move(std::get<UniqueSocket>(listening));

  auto cert = files::read_whole_file(cert_file);
  if (cert.index() == 1) return std::get<1>(cert);
  auto key = files::read_whole_file(key_file);
  if (key.index() == 1) return std::get<1>(key);
  auto credentials = tls::decode_tls_credentials(std::get<0>(cert), std::get<0>(key));
  if (auto* error = std::get_if<std::string>(&credentials)) return *error;

  static const tls::AlpnProtocols protocols = {"h2", "http/1.1"};
  auto made =
      tls::make_tls_context(std::move(std::get<tls::TlsCredentials>(credentials)), protocols);
  if (auto* error = std::get_if<std::string>(&made)) return *error;
  tls::SslCtxPtr tls_context = std::move(std::get<tls::SslCtxPtr>(made));

  // One single-threaded context per core, as an event-loop server keeps one
  // loop per worker: no connection is touched by two threads, so nothing in
  // the request path takes a lock or wakes another thread.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  // Before the workers' contexts, so that they outlive every connection
  // they may still hold when they go.
  http::HeldRequestBytes held_request_bytes(bounds::kHeldRequestBudget);
  std::optional<ConnectionRegistry> registry;
  std::vector<std::unique_ptr<asio::io_context>> workers;
  for (unsigned i = 0; i < threads; ++i) workers.push_back(std::make_unique<asio::io_context>(1));
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  for (auto& worker : workers) keep_running.push_back(asio::make_work_guard(*worker));

  asio::io_context& io = *workers.front();
  std::vector<asio::any_io_executor> loops;
  for (auto& worker : workers) loops.emplace_back(worker->get_executor());
  registry.emplace(std::move(loops), io.get_executor(),
                   connection_cap(platform::open_file_soft_limit(), workers.size()));
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&local), &length);
  tcp protocol = local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
  tcp::acceptor acceptor(io, protocol, listener.release());

  http::ConnectionContext context{&router_, tls_context.get(), &held_request_bytes};
  HandshakeFailureLog failures(io.get_executor());
  AcceptLoop loop(workers, acceptor, context, *registry, failures);
  std::string reason;
  auto stop_all = [&] {
    for (auto& worker : workers) worker->stop();
  };
  asio::co_spawn(io, loop.run(), [&](std::exception_ptr failure, std::string text) {
    reason = failure ? "http: server failed" : std::move(text);
    // Asked to stop (no reason), the workers go on until what runs has
    // finished.
    if (!reason.empty()) stop_all();
  });
  asio::co_spawn(io, stop_when_asked(loop, *registry, runs_),
                 [&](std::exception_ptr) { stop_all(); });

  std::vector<std::thread> threads_running;
  for (unsigned i = 1; i < threads; ++i)
    threads_running.emplace_back([&worker = *workers[i]] { worker.run(); });
  io.run();
  for (auto& thread : threads_running) thread.join();
  return reason;
}

}  // namespace net
