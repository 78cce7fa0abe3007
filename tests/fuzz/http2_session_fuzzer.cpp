// The HTTP/2 session fed raw bytes after the client's connection preface,
// without TLS, with the server's routes and handlers; the utility is a
// stand-in that answers at once. Between pieces of input the handlers
// run and the output is drained, as the connection does. Whatever the bytes,
// the session's output must be a well-formed run of frames: the server's
// SETTINGS first, every frame whole, stream ids where the frame type wants
// them, and header blocks that decode to a response head with a status and
// no field a reply must not carry.

#include <nghttp2/nghttp2.h>

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "handlers.hpp"
#include "http/connection_context.hpp"
#include "http/held_request_bytes.hpp"
#include "http/http2_session.hpp"
#include "http/router.hpp"
#include "server_bounds.hpp"

namespace {

namespace asio = boost::asio;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t kFrameHeader = 9;

enum FrameType : std::uint8_t {
  kData = 0x0,
  kHeaders = 0x1,
  kPriority = 0x2,
  kRstStream = 0x3,
  kSettings = 0x4,
  kPushPromise = 0x5,
  kPing = 0x6,
  kGoaway = 0x7,
  kWindowUpdate = 0x8,
  kContinuation = 0x9,
};
constexpr std::uint8_t kEndHeaders = 0x4;
constexpr std::uint8_t kPadded = 0x8;
constexpr std::uint8_t kPriorityFlag = 0x20;

// A fuzzer must not start a process per input: the handlers get a utility
// that answers at once with fixed output, so they take their success path.
asio::awaitable<process::UtilityResult> stand_in_utility(std::string_view, std::vector<std::string>,
                                                         http::WaitingOnConnection*) {
  co_return process::UtilityResult{true, "\"printers\":[\"Label\"],\r\n\"default\":\"Label\"\n"};
}

const http::Router& service_router() {
  static const http::Router router = [] {
    http::Router r;
    register_service_routes(r, stand_in_utility);
    return r;
  }();
  return router;
}

// Large enough that no input is refused for the server's budget of request
// bytes, as on a server with nothing else held.
http::HeldRequestBytes& held_request_bytes() {
  static http::HeldRequestBytes budget(bounds::kHeldRequestBudget);
  return budget;
}

struct InflaterDeleter {
  void operator()(nghttp2_hd_inflater* inflater) const { nghttp2_hd_inflate_del(inflater); }
};

// Decodes the server's header blocks in order, as its peer's decoder would.
class ResponseHeads {
 public:
  ResponseHeads() {
    nghttp2_hd_inflater* raw = nullptr;
    FUZZ_CHECK(nghttp2_hd_inflate_new(&raw) == 0);
    inflater_.reset(raw);
  }

  void add_fragment(std::string_view fragment) { block_ += fragment; }

  void end_block() {
    auto in = reinterpret_cast<const std::uint8_t*>(block_.data());
    std::size_t left = block_.size();
    bool first = true;
    while (true) {
      nghttp2_nv nv;
      int flags = 0;
      const auto used = nghttp2_hd_inflate_hd2(inflater_.get(), &nv, &flags, in, left, 1);
      FUZZ_CHECK(used >= 0);
      in += used;
      left -= static_cast<std::size_t>(used);
      if (flags & NGHTTP2_HD_INFLATE_EMIT) {
        check_field(std::string_view(reinterpret_cast<const char*>(nv.name), nv.namelen),
                    std::string_view(reinterpret_cast<const char*>(nv.value), nv.valuelen), first);
        first = false;
      }
      if (flags & NGHTTP2_HD_INFLATE_FINAL) break;
      FUZZ_CHECK(used > 0 || left > 0);
    }
    nghttp2_hd_inflate_end_headers(inflater_.get());
    FUZZ_CHECK(!first);
    block_.clear();
  }

 private:
  static void check_field(std::string_view name, std::string_view value, bool first) {
    if (first) {
      FUZZ_CHECK(name == ":status");
      FUZZ_CHECK(value.size() == 3 && value >= "100" && value <= "599");
      return;
    }
    FUZZ_CHECK(!name.empty() && name.front() != ':');
    for (char c : name) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    for (std::string_view forbidden :
         {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"}) {
      FUZZ_CHECK(name != forbidden);
    }
    FUZZ_CHECK(value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos);
  }

  std::unique_ptr<nghttp2_hd_inflater, InflaterDeleter> inflater_;
  std::string block_;
};

std::uint32_t read24(const unsigned char* p) {
  return p[0] << 16 | p[1] << 8 | p[2];
}
std::uint32_t read31(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0] & 0x7F) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

void check_output(std::string_view out) {
  ResponseHeads heads;
  bool in_header_block = false;
  std::size_t at = 0;
  bool first = true;
  while (at < out.size()) {
    FUZZ_CHECK(out.size() - at >= kFrameHeader);
    const auto* header = reinterpret_cast<const unsigned char*>(out.data() + at);
    const std::uint32_t length = read24(header);
    const std::uint8_t type = header[3];
    const std::uint8_t flags = header[4];
    FUZZ_CHECK((header[5] & 0x80) == 0);
    const std::uint32_t stream = read31(header + 5);
    FUZZ_CHECK(out.size() - at - kFrameHeader >= length);
    std::string_view payload = out.substr(at + kFrameHeader, length);
    at += kFrameHeader + length;

    if (first) FUZZ_CHECK(type == kSettings && stream == 0 && (flags & 0x1) == 0);
    first = false;
    // A header block is never interleaved with other frames.
    FUZZ_CHECK(in_header_block == (type == kContinuation));
    switch (type) {
      case kData:
        FUZZ_CHECK(stream % 2 == 1);
        break;
      case kHeaders:
      case kContinuation: {
        FUZZ_CHECK(stream % 2 == 1);
        if (type == kHeaders && (flags & kPadded)) {
          FUZZ_CHECK(!payload.empty());
          const std::size_t pad = static_cast<unsigned char>(payload.front());
          FUZZ_CHECK(payload.size() > pad);
          payload = payload.substr(1, payload.size() - 1 - pad);
        }
        if (type == kHeaders && (flags & kPriorityFlag)) {
          FUZZ_CHECK(payload.size() >= 5);
          payload.remove_prefix(5);
        }
        heads.add_fragment(payload);
        in_header_block = (flags & kEndHeaders) == 0;
        if (!in_header_block) heads.end_block();
        break;
      }
      case kRstStream:
        FUZZ_CHECK(stream != 0 && length == 4);
        break;
      case kSettings:
        FUZZ_CHECK(stream == 0 && length % 6 == 0);
        break;
      case kPing:
        FUZZ_CHECK(stream == 0 && length == 8);
        break;
      case kGoaway:
        FUZZ_CHECK(stream == 0 && length >= 8);
        break;
      case kWindowUpdate:
        FUZZ_CHECK(length == 4);
        break;
      default:
        // No priority frames, pushes or unknown types from this server.
        FUZZ_CHECK(!"unexpected frame type");
    }
  }
  FUZZ_CHECK(!in_header_block);
}

// An io_context that ran out of work counts as stopped until restarted, and would then run
// nothing that a later piece of input starts.
void run_ready_handlers(asio::io_context& io) {
  io.restart();
  io.run();
}

void drain(http::Http2Session& session, std::string& out) {
  // Bounded, as the connection's writes are, so a session that keeps offering output cannot
  // hold the harness.
  for (int round = 0; round < 64 && session.wants_write(); ++round) {
    const std::size_t before = out.size();
    if (!session.take_output(out, before + 64 * 1024) || out.size() == before) break;
  }
}

}  // namespace

// First byte: the size of the pieces in which the rest arrives (0: all at once).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] == 0 ? size : data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  asio::io_context io;
  const http::ConnectionContext context{&service_router(), nullptr, &held_request_bytes()};
  std::string out;
  {
    http::Http2Session session(io.get_executor(), context, "192.0.2.1:50000");
    bool open = session.receive(kPreface);
    FUZZ_CHECK(open);
    while (open && !rest.empty()) {
      const std::string_view bytes = rest.substr(0, piece);
      rest.remove_prefix(bytes.size());
      open = session.receive(bytes);
      run_ready_handlers(io);
      drain(session, out);
    }
    run_ready_handlers(io);
    drain(session, out);
  }
  // Handlers that outlive the session finish on their own and send nothing.
  run_ready_handlers(io);
  check_output(out);
  return 0;
}
