#include "http/request_head_parser.hpp"

#include <gtest/gtest.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <string>
#include <string_view>

namespace {

namespace beast = boost::beast;

enum class Outcome { ok, too_large, unsupported_coding, other };

// Feeds `stream` in pieces of `piece` bytes through one buffer, as the connection reads.
Outcome read_head(std::string_view stream, std::size_t piece) {
  http::RequestHeadParser parser;
  beast::flat_buffer buffer;
  while (true) {
    if (buffer.size() > 0) {
      beast::error_code ec;
      buffer.consume(parser.put_head(buffer.data(), ec));
      if (!ec && parser.is_header_done()) return Outcome::ok;
      if (ec && parser.unsupported_transfer_coding()) return Outcome::unsupported_coding;
      if (ec == beast::http::error::header_limit) return Outcome::too_large;
      if (ec && ec != beast::http::error::need_more) return Outcome::other;
    }
    if (stream.empty()) return Outcome::other;
    const std::size_t n = std::min(piece, stream.size());
    std::memcpy(buffer.prepare(n).data(), stream.data(), n);
    buffer.commit(n);
    stream.remove_prefix(n);
  }
}

// A well-formed head of exactly `size` bytes, padded in the request line or in a field.
std::string head_of_size(std::size_t size, bool pad_in_target) {
  const std::string_view start = pad_in_target ? "GET /" : "GET /print HTTP/1.1\r\nX-Pad: ";
  const std::string_view end =
      pad_in_target ? " HTTP/1.1\r\nHost: localhost\r\n\r\n" : "\r\nHost: localhost\r\n\r\n";
  std::string head(start);
  head.append(size - start.size() - end.size(), 'a');
  head += end;
  return head;
}

// The limit covers the request line and the fields together: a head one byte
// over it is refused wherever its bulk sits, however it arrives.
TEST(RequestHeadParser, HeadLimitCountsTheWholeHead) {
  constexpr std::size_t limit = http::kRequestHeadLimit;
  const struct {
    std::size_t size;
    Outcome outcome;
  } cases[] = {
      {limit - 1, Outcome::ok},
      {limit, Outcome::ok},
      {limit + 1, Outcome::too_large},
      {limit + 40, Outcome::too_large},
  };
  for (const bool pad_in_target : {false, true}) {
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{1} << 21}) {
      for (const auto& c : cases) {
        EXPECT_EQ(read_head(head_of_size(c.size, pad_in_target), piece), c.outcome)
            << "size " << c.size << (pad_in_target ? " in the target" : " in a field")
            << ", pieces of " << piece;
      }
    }
  }
}

// The bytes after a complete head (a body, the next request) are not part of it.
TEST(RequestHeadParser, BytesAfterTheHeadDoNotCount) {
  std::string stream = head_of_size(http::kRequestHeadLimit, false);
  stream += std::string(8192, 'b');
  EXPECT_EQ(read_head(stream, std::size_t{1} << 21), Outcome::ok);
}

// Only a lone "chunked", in any letter case and with blanks around it, is a
// coding the server reads; every Transfer-Encoding field counts towards one
// list, and a conflict of a lone "chunked" with Content-Length stays malformed.
TEST(RequestHeadParser, TransferCodingsOtherThanALoneChunkedAreUnsupported) {
  const struct {
    std::string_view fields;
    Outcome outcome;
  } cases[] = {
      {"Transfer-Encoding: chunked\r\n", Outcome::ok},
      {"Transfer-Encoding: CHUNKED\r\n", Outcome::ok},
      {"Transfer-Encoding: ChunKed\r\n", Outcome::ok},
      {"Transfer-Encoding: \t chunked \t\r\n", Outcome::ok},
      {"transfer-encoding:chunked\r\n", Outcome::ok},
      {"Transfer-Encoding: chunked, gzip\r\n", Outcome::unsupported_coding},
      {"Transfer-Encoding: gzip, chunked\r\n", Outcome::unsupported_coding},
      {"Transfer-Encoding: chunked, chunked\r\n", Outcome::unsupported_coding},
      {"Transfer-Encoding: chunked,\r\n", Outcome::unsupported_coding},
      {"Transfer-Encoding: , chunked\r\n", Outcome::unsupported_coding},
      {"Transfer-Encoding: chunked;q=1\r\n", Outcome::unsupported_coding},
      {"Transfer-Encoding: xchunked\r\n", Outcome::unsupported_coding},
      {"Transfer-Encoding: identity\r\n", Outcome::unsupported_coding},
      {"Transfer-Encoding: gzip\r\n", Outcome::unsupported_coding},
      {"Transfer-Encoding:\r\n", Outcome::unsupported_coding},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", Outcome::unsupported_coding},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", Outcome::unsupported_coding},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", Outcome::unsupported_coding},
      {"Content-Length: 5\r\nTransfer-Encoding: gzip\r\n", Outcome::unsupported_coding},
      {"Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", Outcome::unsupported_coding},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", Outcome::other},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", Outcome::other},
  };
  for (const auto& c : cases) {
    const std::string head =
        "POST / HTTP/1.1\r\nHost: localhost\r\n" + std::string(c.fields) + "X-After: 1\r\n\r\n";
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
      EXPECT_EQ(read_head(head, piece), c.outcome) << c.fields << "in pieces of " << piece;
    }
  }
}

}  // namespace
