// The HTTP/1.1 request-head parser fed as the connection feeds it: bytes
// arrive in pieces into one buffer, the parser takes what it can, until the
// head is complete, larger than the head limit, or malformed; then the body
// is read and dropped. Checks:
// - a complete head ends at the first blank line and fits the limit;
// - a head built to a given size around the limit is accepted exactly when
//   it fits (the padding sits in the target or in a field, so both the
//   request line's and the fields' limits are met);
// - what the parser hands on (method, target, fields) holds no line break,
//   and the target splits into a path and a query the way routing expects;
// - a body of known length is dropped whole, and never more than arrived.

#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "http/percent_decoding.hpp"
#include "http/request.hpp"
#include "http/request_head_parser.hpp"
#include "http/request_target.hpp"

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

enum class Head { ok, too_large, malformed, incomplete };

// Hands out the stream in pieces of one size; size 0 hands it out whole.
class Pieces {
 public:
  Pieces(std::string_view stream, std::size_t piece) : rest_(stream), piece_(piece) {}
  bool empty() const { return rest_.empty(); }
  std::string_view next() {
    const std::size_t n = piece_ == 0 ? rest_.size() : std::min(piece_, rest_.size());
    const std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }

 private:
  std::string_view rest_;
  std::size_t piece_;
};

void append(beast::flat_buffer& buffer, std::string_view bytes) {
  auto space = buffer.prepare(bytes.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  buffer.commit(bytes.size());
}

// The same steps as the connection's head reader.
Head read_head(http::RequestHeadParser& parser, beast::flat_buffer& buffer, Pieces& pieces,
               std::size_t& head_bytes) {
  for (;;) {
    if (buffer.size() > 0) {
      beast::error_code ec;
      const std::size_t used = parser.put_head(buffer.data(), ec);
      head_bytes += used;
      buffer.consume(used);
      if (!ec && parser.is_header_done()) return Head::ok;
      if (ec == bhttp::error::header_limit) return Head::too_large;
      if (ec && ec != bhttp::error::need_more) return Head::malformed;
      if (buffer.size() > http::kRequestHeadLimit) return Head::too_large;
    }
    if (pieces.empty()) return Head::incomplete;
    append(buffer, pieces.next());
  }
}

void drop_body(http::RequestHeadParser& parser, beast::flat_buffer& buffer, Pieces& pieces,
               std::size_t arrived_after_head) {
  const boost::optional<std::uint64_t> length = parser.content_length();
  parser.eager(true);
  bool failed = false;
  while (!parser.is_done()) {
    if (buffer.size() > 0) {
      beast::error_code ec;
      buffer.consume(parser.put(buffer.data(), ec));
      if (ec && ec != bhttp::error::need_more) {
        failed = true;
        break;
      }
      if (parser.is_done()) break;
    }
    if (pieces.empty()) break;
    append(buffer, pieces.next());
  }
  FUZZ_CHECK(parser.body_bytes() <= arrived_after_head);
  if (length && parser.is_done() && !failed) FUZZ_CHECK(parser.body_bytes() == *length);
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

void check_head(http::RequestHeadParser& parser) {
  FUZZ_CHECK(!parser.method().empty() && !has_line_break(parser.method()));
  FUZZ_CHECK(!parser.target().empty() && !has_line_break(parser.target()));
  FUZZ_CHECK(parser.target().find(' ') == std::string::npos);
  for (const auto& [name, value] : parser.headers().fields()) {
    FUZZ_CHECK(!name.empty() && !has_line_break(name) && name.find(':') == std::string::npos);
    FUZZ_CHECK(!has_line_break(value));
  }
  if (parser.target() == "*") return;
  http::Request request;
  if (!http::split_target(parser.target(), request)) return;
  FUZZ_CHECK(request.raw_path.empty() || request.raw_path.front() == '/');
  FUZZ_CHECK(request.raw_path.find('?') == std::string::npos);
  const auto decoded = http::percent_decode(request.raw_path, false);
  FUZZ_CHECK(decoded && *decoded == request.path);
}

// Plain mode: the stream is the input as it is.
void parse_stream(std::string_view stream, std::size_t piece) {
  http::RequestHeadParser parser;
  beast::flat_buffer buffer;
  Pieces pieces(stream, piece);
  std::size_t head_bytes = 0;
  const Head head = read_head(parser, buffer, pieces, head_bytes);
  if (head != Head::ok) return;
  FUZZ_CHECK(head_bytes <= http::kRequestHeadLimit);
  FUZZ_CHECK(stream.find("\r\n\r\n") + 4 == head_bytes);
  check_head(parser);
  drop_body(parser, buffer, pieces, stream.size() - head_bytes);
}

// Limit mode: a well-formed head of a chosen size near the limit, then the rest of the input.
void parse_head_of_size(std::size_t size, bool pad_in_target, std::string_view rest,
                        std::size_t piece) {
  const std::string_view start = pad_in_target ? "GET /" : "GET /print HTTP/1.1\r\nX-Pad: ";
  const std::string_view end =
      pad_in_target ? " HTTP/1.1\r\nHost: localhost\r\n\r\n" : "\r\nHost: localhost\r\n\r\n";
  std::string stream(start);
  stream.append(size - start.size() - end.size(), 'a');
  stream += end;
  stream += rest;

  http::RequestHeadParser parser;
  beast::flat_buffer buffer;
  Pieces pieces(stream, piece);
  std::size_t head_bytes = 0;
  const Head head = read_head(parser, buffer, pieces, head_bytes);
  if (size <= http::kRequestHeadLimit) {
    FUZZ_CHECK(head == Head::ok);
    FUZZ_CHECK(head_bytes == size);
    FUZZ_CHECK(parser.headers().get("Host") == "localhost");
  } else {
    FUZZ_CHECK(head == Head::too_large);
  }
}

}  // namespace

// First byte: the piece size (0: the whole stream at once). Second byte: 1 or 3 for limit mode,
// where the next two bytes give the head's size around the limit, 3 puts the padding in the
// target rather than a field, and the rest of the input follows the head; any other value for
// plain mode, where the stream is the rest of the input. A head of a megabyte costs a thousand
// small inputs, so limit mode is kept to two values of the byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0];
  const std::uint8_t mode = data[1];
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (mode != 1 && mode != 3) {
    parse_stream(rest, piece);
    return 0;
  }
  if (rest.size() < 2) return 0;
  const std::size_t offset =
      (static_cast<unsigned char>(rest[0]) << 8 | static_cast<unsigned char>(rest[1])) % 1024;
  rest.remove_prefix(2);
  // Few, large pieces: a head of a megabyte takes a few hundred steps, not a million, and the
  // fuzzer does not keep hundreds of inputs that differ only in the number of steps.
  static constexpr std::size_t kLargePieces[] = {0, 4096, 64 * 1024, 1024 * 1024 - 1};
  parse_head_of_size(http::kRequestHeadLimit - 512 + offset, mode == 3, rest,
                     kLargePieces[piece % 4]);
  return 0;
}
