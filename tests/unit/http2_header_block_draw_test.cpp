#include "http/http2_header_block_draw.hpp"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "server_bounds.hpp"

namespace {

using http::ByteBudget;
using http::Http2FrameHead;
using http::Http2HeaderBlockDraw;

constexpr std::size_t kAllowance = bounds::kHeadAllowance;
constexpr std::size_t kReserve = bounds::kOrdinaryRequestReserve;

Http2FrameHead head(std::uint8_t type, std::uint32_t length, bool ends_block = false) {
  Http2FrameHead h;
  h.type = type;
  h.length = length;
  h.flags = ends_block ? NGHTTP2_FLAG_END_HEADERS : 0;
  h.stream_id = 1;
  return h;
}

std::size_t decoder_draw(std::size_t payload) {
  const std::size_t decoded = (payload * 8 + 4) / 5;
  return decoded > kAllowance ? decoded - kAllowance : 0;
}

// One literal field, name and value not Huffman-coded, as HPACK codes it.
std::string literal_field(const std::string& name, std::size_t value_length) {
  auto length = [](std::size_t n) {
    std::string out;
    if (n < 127) return out + static_cast<char>(n);
    out += static_cast<char>(127);
    for (n -= 127; n >= 128; n >>= 7) out += static_cast<char>((n & 0x7f) | 0x80);
    return out + static_cast<char>(n);
  };
  return std::string(1, '\0') + length(name.size()) + name + length(value_length) +
         std::string(value_length, 'v');
}

// The value's length as the decoder handed it over, or -1 when it refused the block.
long decoded_value_length(const std::string& block) {
  nghttp2_hd_inflater* raw = nullptr;
  EXPECT_EQ(nghttp2_hd_inflate_new(&raw), 0);
  std::unique_ptr<nghttp2_hd_inflater, decltype(&nghttp2_hd_inflate_del)> inflater(
      raw, nghttp2_hd_inflate_del);
  long value_length = 0;
  auto in = reinterpret_cast<const std::uint8_t*>(block.data());
  std::size_t left = block.size();
  for (;;) {
    nghttp2_nv field{};
    int flags = 0;
    const ssize_t used = nghttp2_hd_inflate_hd2(inflater.get(), &field, &flags, in, left, 1);
    if (used < 0) return -1;
    in += used;
    left -= static_cast<std::size_t>(used);
    if (flags & NGHTTP2_HD_INFLATE_EMIT) value_length = static_cast<long>(field.valuelen);
    if (flags & NGHTTP2_HD_INFLATE_FINAL) break;
  }
  nghttp2_hd_inflate_end_headers(inflater.get());
  return value_length;
}

// The library linked in is the build with long fields: the longest field a
// header block the server takes may carry is decoded, one byte more is not.
TEST(Http2HeaderFieldLimit, TheLibraryDecodesFieldsAsLongAsTheServerCountsOn) {
  constexpr std::size_t longest = bounds::kHpackLongestField;
  static_assert(longest >= bounds::kRequestHeadLimit);
  EXPECT_EQ(decoded_value_length(literal_field(":path", 70'000)), 70'000);
  EXPECT_EQ(decoded_value_length(literal_field(":path", longest)), static_cast<long>(longest));
  EXPECT_EQ(decoded_value_length(literal_field(":path", longest + 1)), -1);
}

TEST(Http2HeaderBlockDraw, ABlockWithinTheAllowanceDrawsNothing) {
  ByteBudget budget(64u << 20);
  Http2HeaderBlockDraw block(budget);
  // 8/5 of 10,000 bytes is within the 16 KiB allowance.
  ASSERT_TRUE(block.take(head(NGHTTP2_HEADERS, 10'000, true)));
  block.bytes_taken(0);
  EXPECT_EQ(budget.held(), 0u);
}

TEST(Http2HeaderBlockDraw, ALargeBlockDrawsAsItsFramesComeAndGivesBackOnceDecoded) {
  ByteBudget budget(64u << 20);
  Http2HeaderBlockDraw block(budget);
  ASSERT_TRUE(block.take(head(NGHTTP2_HEADERS, 16'384)));
  block.bytes_taken(0);
  EXPECT_EQ(budget.held(), decoder_draw(16'384));
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(block.take(head(NGHTTP2_CONTINUATION, 16'384)));
    // A frame of another kind in between is no part of it (the library would
    // refuse it; the draw still stands until it does).
    block.bytes_taken(100);
  }
  EXPECT_EQ(budget.held(), decoder_draw(11 * 16'384));
  // The last frame's head: held until its payload, all of it, is taken.
  ASSERT_TRUE(block.take(head(NGHTTP2_CONTINUATION, 8'000, true)));
  block.bytes_taken(5'000);
  EXPECT_EQ(budget.held(), decoder_draw(11 * 16'384 + 8'000));
  block.bytes_taken(0);
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(block.bytes(), 0u);
}

TEST(Http2HeaderBlockDraw, BlocksEndedInOneReadAreHeldUntilTheLibraryHasTakenThem) {
  ByteBudget budget(64u << 20);
  Http2HeaderBlockDraw block(budget);
  ASSERT_TRUE(block.take(head(NGHTTP2_HEADERS, 16'384)));
  ASSERT_TRUE(block.take(head(NGHTTP2_CONTINUATION, 16'384, true)));
  ASSERT_TRUE(block.take(head(NGHTTP2_DATA, 100)));
  ASSERT_TRUE(block.take(head(NGHTTP2_HEADERS, 16'384)));
  // The first block may not be decoded yet, the second has only begun.
  EXPECT_EQ(budget.held(), decoder_draw(3 * 16'384));
  block.bytes_taken(0);
  EXPECT_EQ(budget.held(), decoder_draw(16'384));
}

TEST(Http2HeaderBlockDraw, AFrameThatFindsNoRoomIsRefusedAndTheDrawLeftAsItWas) {
  // Room for half the reserve and 70,000 bytes more: three frames' draw, not four.
  ByteBudget budget(kReserve / 2 + 70'000);
  Http2HeaderBlockDraw block(budget);
  ASSERT_TRUE(block.take(head(NGHTTP2_HEADERS, 16'384)));
  ASSERT_TRUE(block.take(head(NGHTTP2_CONTINUATION, 16'384)));
  ASSERT_TRUE(block.take(head(NGHTTP2_CONTINUATION, 16'384)));
  const std::size_t held = budget.held();
  EXPECT_FALSE(block.take(head(NGHTTP2_CONTINUATION, 16'384)));
  EXPECT_EQ(budget.held(), held);
  // Other frames still go by; the draw goes with the connection.
  EXPECT_TRUE(block.take(head(NGHTTP2_PING, 8)));
}

TEST(Http2HeaderBlockDraw, EveryBlockDrawsWhicheverStreamItIsOn) {
  ByteBudget budget(64u << 20);
  {
    Http2HeaderBlockDraw block(budget);
    // Trailers, a stream already reset: the library decodes them all the same.
    Http2FrameHead trailers = head(NGHTTP2_HEADERS, 16'384);
    trailers.stream_id = 7;
    trailers.flags = NGHTTP2_FLAG_END_STREAM;
    ASSERT_TRUE(block.take(trailers));
    ASSERT_TRUE(block.take(head(NGHTTP2_CONTINUATION, 16'384)));
    EXPECT_EQ(budget.held(), decoder_draw(2 * 16'384));
  }
  EXPECT_EQ(budget.held(), 0u);
}

// The session hands the library the bytes before a frame that found no
// room, and nothing of it.
TEST(Http2FrameHeads, SaysWhereTheFrameItStoppedAtBegins) {
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  const std::string ping = std::string("\0\0\x08\x06\0\0\0\0\0", 9) + "12345678";
  const std::string headers = std::string("\0\0\x02\x01\x04\0\0\0\x01", 9) + "hh";
  const auto refuse_headers = [](const Http2FrameHead& h) { return h.type != NGHTTP2_HEADERS; };
  {
    http::Http2FrameHeads heads;
    const std::string bytes = preface + ping + headers + ping;
    EXPECT_FALSE(heads.take(bytes, refuse_headers));
    EXPECT_EQ(heads.refused_at(), preface.size() + ping.size());
  }
  {
    // Its head begun in bytes taken before: none of these go on.
    http::Http2FrameHeads heads;
    EXPECT_TRUE(heads.take(preface + ping + headers.substr(0, 4), refuse_headers));
    EXPECT_EQ(heads.refused_at(), preface.size() + ping.size() + 4);
    EXPECT_FALSE(heads.take(headers.substr(4), refuse_headers));
    EXPECT_EQ(heads.refused_at(), 0u);
  }
}

}  // namespace
