// Full TLS handshakes per second against one server: several threads, each
// opening a new connection per request (no session is ever offered back, so
// every handshake is a full one), sending GET / with "Connection: close" and
// reading the reply to the server's end, until the time is up.
//
//   handshake_client PORT SECONDS THREADS VERSION GROUPS [COUNT]
//     VERSION: 1.2 or 1.3; GROUPS: the key-exchange groups offered, the first
//     with a key share (X25519:P-256); COUNT: stop after this many connections
//     (for instruction counts of a fixed amount of work), default 10 million
//
// Prints "handshakes N failures F seconds S": only complete replies count.
// The server, not this client, should be the bottleneck: the client checks
// no certificate, and the bench runs it on a CPU of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A run stops at the deadline or after this many connections, whichever
// comes first.
constexpr long kMaxConnections = 10'000'000;

constexpr std::string_view kRequest =
    "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
constexpr std::string_view kWelcome = "Welcome to the morvane label print server";

// One connection, one handshake, one request; true when the whole reply came.
bool one_request(SSL_CTX* ctx, const sockaddr_in& address) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return false;
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx));
  if (!ssl) return false;
  SSL_set_fd(ssl.get(), fd.get());
  SSL_set_tlsext_host_name(ssl.get(), "localhost");
  if (SSL_connect(ssl.get()) != 1) return false;
  if (SSL_write(ssl.get(), kRequest.data(), static_cast<int>(kRequest.size())) <= 0) return false;
  std::string reply;
  char buffer[4096];
  for (;;) {
    int n = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  ERR_clear_error();
  return reply.find(kWelcome) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: %s PORT SECONDS THREADS VERSION(1.2|1.3) GROUPS [COUNT]\n",
                 argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const double seconds = std::atof(argv[2]);
  const int threads = std::atoi(argv[3]);
  const std::string_view version = argv[4];
  const char* groups = argv[5];
  const long count = argc == 7 ? std::min(std::atol(argv[6]), kMaxConnections) : kMaxConnections;

  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  const int tls_version = version == "1.2" ? TLS1_2_VERSION : TLS1_3_VERSION;
  SSL_CTX_set_min_proto_version(ctx.get(), tls_version);
  SSL_CTX_set_max_proto_version(ctx.get(), tls_version);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  // No client-side cache: nothing is resumed, whatever the server sends.
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  static const unsigned char alpn[] = "\x08http/1.1";
  SSL_CTX_set_alpn_protos(ctx.get(), alpn, sizeof alpn - 1);
  if (SSL_CTX_set1_groups_list(ctx.get(), groups) != 1) {
    std::fprintf(stderr, "unknown groups %s\n", groups);
    return 2;
  }

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  std::atomic<long> started_connections{0};
  std::atomic<long> done{0};
  std::atomic<long> failed{0};
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::duration<double>(seconds);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&] {
      long ok = 0;
      long bad = 0;
      while (started_connections++ < count && Clock::now() < deadline) {
        (one_request(ctx.get(), address) ? ok : bad) += 1;
      }
      done += ok;
      failed += bad;
    });
  }
  for (auto& thread : running) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("handshakes %ld failures %ld seconds %.3f\n", done.load(), failed.load(), elapsed);
  if (done.load() > 0) return 0;
  std::fprintf(stderr, "no request was answered\n");
  return 1;
}
