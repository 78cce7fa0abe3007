// The HTTP/1.1 connection fed raw bytes over an in-memory stream, without TLS,
// with the server's router and handlers; the utility is the stand-in of
// stand_in_run_utility.cpp. Between pieces of input the connection runs
// until it waits for more; then the client hangs up. Whatever the bytes:
// the connection ends (closed, nothing left running, its budget given
// back), and what it wrote is a run of well-formed replies, each head a
// status line and fields free of line breaks, each body framed as its head
// says, and nothing after a reply that says it closes the connection.

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "http/held_request_bytes.hpp"
#include "http/http1_connection_loop.hpp"
#include "memory_stream.hpp"
#include "service_fuzzing.hpp"

namespace {

namespace asio = boost::asio;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         http::equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// The value of a field in a head, if it has one.
std::string_view field(std::string_view head, std::string_view name) {
  size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const size_t end = head.find("\r\n", at + 2);
    const std::string_view line = head.substr(at + 2, end - at - 2);
    if (starts_with_ignoring_case(line, name) && line.size() > name.size() + 1 &&
        line[name.size()] == ':')
      return line.substr(name.size() + 2);
    at = end;
  }
  return {};
}

size_t decimal(std::string_view text, unsigned base = 10) {
  size_t value = 0;
  FUZZ_CHECK(!text.empty());
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool hex = base == 16 && c >= 'a' && c <= 'f';
    FUZZ_CHECK(digit || hex);
    value = value * base + static_cast<size_t>(digit ? c - '0' : c - 'a' + 10);
  }
  return value;
}

// Takes one chunked body (this server sends one chunk, then the last).
void take_chunked(std::string_view& out) {
  for (;;) {
    const size_t line_end = out.find("\r\n");
    FUZZ_CHECK(line_end != std::string_view::npos);
    const size_t size = decimal(out.substr(0, line_end), 16);
    out.remove_prefix(line_end + 2);
    FUZZ_CHECK(out.size() >= size + 2);
    FUZZ_CHECK(out.substr(size, 2) == "\r\n");
    out.remove_prefix(size + 2);
    if (size == 0) return;
  }
}

void check_output(std::string_view out) {
  while (!out.empty()) {
    FUZZ_CHECK(out.substr(0, 9) == "HTTP/1.1 ");
    FUZZ_CHECK(out.size() > 13 && out[12] == ' ');
    const size_t status = decimal(out.substr(9, 3));
    FUZZ_CHECK(status >= 100 && status <= 599);
    const size_t head_end = out.find("\r\n\r\n");
    FUZZ_CHECK(head_end != std::string_view::npos);
    const std::string_view head = out.substr(0, head_end + 2);
    out.remove_prefix(head_end + 4);
    // Every line of the head ends in CR LF, with no lone CR, LF or NUL.
    for (size_t i = 0; i < head.size(); ++i) {
      FUZZ_CHECK(head[i] != '\0');
      if (head[i] == '\r') FUZZ_CHECK(i + 1 < head.size() && head[i + 1] == '\n');
      if (head[i] == '\n') FUZZ_CHECK(i > 0 && head[i - 1] == '\r');
    }
    const bool closes = http::equals_ignoring_case(field(head, "Connection"), "close");
    const std::string_view length = field(head, "Content-Length");
    if (http::equals_ignoring_case(field(head, "Transfer-Encoding"), "chunked")) {
      FUZZ_CHECK(length.empty());
      take_chunked(out);
    } else if (!length.empty()) {
      // A reply to HEAD counts its body and sends none; no body this server
      // sends begins as a reply does.
      if (!out.empty() && out.substr(0, 9) != "HTTP/1.1 ") {
        const size_t n = decimal(length);
        FUZZ_CHECK(out.size() >= n);
        out.remove_prefix(n);
      }
    } else if (status != 204 && status != 304) {
      // The body ends with the connection (a refusal of the server's own, or
      // a long body to HTTP/1.0): it is the last reply.
      return;
    }
    if (closes) FUZZ_CHECK(out.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::PiecedInput input(data, size);
  asio::io_context io;
  std::string out;
  {
    test_support::MemoryWire wire(io.get_executor());
    http::serve_http1_on(std::make_unique<test_support::MemoryStream>(wire),
                         fuzz::service_context(), "192.0.2.1:50000", nullptr);
    // Nothing here waits on a timer: between pieces every coroutine has
    // either finished or waits for the client's next bytes.
    while (!input.empty() && !wire.closed()) {
      wire.feed(input.next());
      io.restart();
      while (io.poll() > 0) {
      }
    }
    wire.hang_up();
    fuzz::run_ready_handlers(io);
    FUZZ_CHECK(wire.closed());
    out = wire.written();
  }
  FUZZ_CHECK(fuzz::run_ready_handlers(io));
  FUZZ_CHECK(fuzz::held_request_bytes().held() == 0);
  check_output(out);
  return 0;
}
