/*
 * Tests two pieces. Http2FrameHeads finds HTTP/2 frame heads in bytes that come in pieces after
 * the client preface; each head goes to a callback, and a false return from the callback stops the
 * take. IdleFrameBudget is given each frame head with an explicit time. It refuses frames that do
 * no work once a burst is spent, and earns frames back with time, with streams opened by HEADERS
 * and with data_sent calls.
 */
#include "http/idle_frame_budget.hpp"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <string>
#include <vector>

#include "http/http2_frame_heads.hpp"
#include "server_bounds.hpp"

namespace {

using http::Http2FrameHead;
using http::Http2FrameHeads;
using http::IdleFrameBudget;
using namespace std::chrono_literals;

// Every budget call in these tests passes this instant or a later one, so the tests drive the
// clock rather than reading real time.
const auto kStart = IdleFrameBudget::Clock::time_point{} + 100s;

// Builds a 9-byte head: a 24-bit big-endian length, the type, the flags, then a 32-bit big-endian
// stream id, followed by the payload. A 12-byte payload, for example, gives length bytes 00 00 0c.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  std::string payload = "") {
  std::string out;
  const auto n = static_cast<std::uint32_t>(payload.size());
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(stream >> shift);
  return out + payload;
}

// The client connection preface, which every byte sequence here puts before its frames.
const std::string kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

TEST(Http2FrameHeads, FindsEachHeadWhereverTheBytesAreCut) {
  const std::string bytes = kPreface + frame(NGHTTP2_SETTINGS, 0, 0, std::string(12, 's')) +
                            frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, 1, "hpack") +
                            frame(0xfa, 0x3, 0x8000'0007u, "") +
                            frame(NGHTTP2_DATA, 0, 1, std::string(70'000, 'd'));
  // Feeds one byte at a time, pieces of 5 and 9 that cut heads apart, 24 (the preface's length),
  // and everything in one take. The 70,000-byte DATA payload spans many pieces and must be
  // skipped, never read as heads.
  for (const size_t piece : {size_t{1}, size_t{5}, size_t{9}, size_t{24}, bytes.size()}) {
    SCOPED_TRACE(piece);
    Http2FrameHeads heads;
    std::vector<Http2FrameHead> seen;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      ASSERT_TRUE(heads.take(std::string_view(bytes).substr(at, piece), [&](const auto& head) {
        seen.push_back(head);
        return true;
      }));
    }
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].type, NGHTTP2_SETTINGS);
    EXPECT_EQ(seen[0].length, 12u);
    EXPECT_EQ(seen[1].type, NGHTTP2_HEADERS);
    EXPECT_EQ(seen[1].stream_id, 1u);
    // The reserved bit is not part of the stream.
    EXPECT_EQ(seen[2].type, 0xfa);
    EXPECT_EQ(seen[2].flags, 0x3);
    EXPECT_EQ(seen[2].stream_id, 7u);
    EXPECT_EQ(seen[3].length, 70'000u);
  }
}

// The callback refuses the first PING head, so take returns false and the second PING is never
// offered: seen stays at 1.
TEST(Http2FrameHeads, StopsAtTheHeadItIsToldTo) {
  Http2FrameHeads heads;
  int seen = 0;
  const std::string bytes = kPreface + frame(NGHTTP2_PING, 0, 0, "12345678");
  EXPECT_FALSE(heads.take(bytes + frame(NGHTTP2_PING, 0, 0, "12345678"), [&](const auto&) {
    ++seen;
    return false;
  }));
  EXPECT_EQ(seen, 1);
}

// How many frames of one kind a connection sends, at one instant, before the
// budget refuses one; `opening` names frames sent first to open streams.
int frames_until_refused(const Http2FrameHead& head, int opened_streams = 0, int data_sent = 0,
                         int limit = 100'000) {
  IdleFrameBudget budget;
  for (int i = 0; i < opened_streams; ++i) {
    // Heads are written as length, type, flags, stream id. Streams 1, 3, 5 and so on are odd, the
    // ones a client opens.
    Http2FrameHead open{0, NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS,
                        static_cast<std::uint32_t>(2 * i + 1)};
    if (!budget.take(open, kStart)) return -1;
  }
  for (int i = 0; i < data_sent; ++i) budget.data_sent();
  for (int i = 0; i < limit; ++i) {
    // Returns how many were taken before the first refusal. A result equal to limit stands for
    // "not refused within 100,000".
    if (!budget.take(head, kStart)) return i;
  }
  return limit;
}

// The expected counts come from server_bounds, so the tests follow whatever values are set there.
constexpr int kBurst = static_cast<int>(bounds::kHttp2IdleFrameBurst);
constexpr int kPerStream = static_cast<int>(bounds::kHttp2IdleFramesPerStream);

TEST(IdleFrameBudget, FramesThatDoNoWorkRunOutWhereFramesThatDoWorkDoNot) {
  struct Case {
    const char* name;
    Http2FrameHead head;
    int until_refused;
  };
  // Frames that carry no work run out after exactly kBurst. Stream 2 is even, so no client opens
  // it, and padded DATA of length 1 holds only its pad-length byte. Frames that carry work are
  // still taken after 100,000.
  const Case cases[] = {
      {"PRIORITY", {5, NGHTTP2_PRIORITY, 0, 3}, kBurst},
      {"WINDOW_UPDATE on the connection", {4, NGHTTP2_WINDOW_UPDATE, 0, 0}, kBurst},
      {"RST_STREAM", {4, NGHTTP2_RST_STREAM, 0, 1}, kBurst},
      {"an unknown type", {8, 0xfa, 0, 0}, kBurst},
      {"empty DATA", {0, NGHTTP2_DATA, 0, 1}, kBurst},
      {"DATA that is all padding", {1, NGHTTP2_DATA, NGHTTP2_FLAG_PADDED, 1}, kBurst},
      {"PING acknowledging nothing", {8, NGHTTP2_PING, NGHTTP2_FLAG_ACK, 0}, kBurst},
      {"SETTINGS acknowledging nothing", {0, NGHTTP2_SETTINGS, NGHTTP2_FLAG_ACK, 0}, kBurst},
      {"HEADERS on a stream no client opens", {5, NGHTTP2_HEADERS, 0, 2}, kBurst},
      {"DATA with request bytes", {100, NGHTTP2_DATA, 0, 1}, 100'000},
      {"CONTINUATION", {100, NGHTTP2_CONTINUATION, 0, 1}, 100'000},
      {"PING", {8, NGHTTP2_PING, 0, 0}, 100'000},
      {"SETTINGS", {6, NGHTTP2_SETTINGS, 0, 0}, 100'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frames_until_refused(c.head), c.until_refused);
  }
}

TEST(IdleFrameBudget, StreamsOpenedAndDataSentEarnTheirFrames) {
  const Http2FrameHead priority{5, NGHTTP2_PRIORITY, 0, 3};
  // Streams opened once the burst is spent: each earns its own frames.
  IdleFrameBudget budget;
  // The burst is spent first, so any later frame that is taken must have been earned.
  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(budget.take(priority, kStart));
  ASSERT_FALSE(budget.take(priority, kStart));
  // One hundred new odd streams, 1 to 199. Each HEADERS is taken and earns exactly kPerStream more
  // PRIORITY frames, never one more.
  for (std::uint32_t stream = 1; stream <= 199; stream += 2) {
    ASSERT_TRUE(budget.take({5, NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, stream}, kStart));
    for (int i = 0; i < kPerStream; ++i) ASSERT_TRUE(budget.take(priority, kStart)) << stream;
    EXPECT_FALSE(budget.take(priority, kStart)) << stream;
  }
  // A stream named again, or an even one, opens nothing.
  EXPECT_EQ(frames_until_refused(priority, 0), kBurst);
  IdleFrameBudget again;
  for (std::uint32_t stream : {1u, 1u, 2u}) {
    ASSERT_TRUE(again.take({5, NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, stream}, kStart));
  }
  // Counts what is left of the burst after the three HEADERS.
  int taken = 0;
  while (again.take(priority, kStart)) ++taken;
  // The second HEADERS on 1 and the one on 2 each cost a frame.
  EXPECT_EQ(taken, kBurst - 2);
  // A WINDOW_UPDATE for the stream and one for the connection, per DATA sent.
  const Http2FrameHead window_update{4, NGHTTP2_WINDOW_UPDATE, 0, 1};
  // After the burst is spent, each data_sent earns exactly two WINDOW_UPDATEs, one on the stream
  // and one on the connection. Over 5,000 rounds none is lost, and once nothing is earned the next
  // one is refused.
  IdleFrameBudget reader;
  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(reader.take(window_update, kStart));
  for (int chunk = 0; chunk < 5000; ++chunk) {
    reader.data_sent();
    ASSERT_TRUE(reader.take(window_update, kStart)) << chunk;
    ASSERT_TRUE(reader.take({4, NGHTTP2_WINDOW_UPDATE, 0, 0}, kStart)) << chunk;
  }
  EXPECT_FALSE(reader.take(window_update, kStart));
}

// After the burst is spent at kStart, a later time of kStart + 1 s grants exactly
// kHttp2IdleFramesPerSecond frames before refusing again.
TEST(IdleFrameBudget, RefillsWithTimeAtItsRate) {
  const Http2FrameHead ping_ack{8, NGHTTP2_PING, NGHTTP2_FLAG_ACK, 0};
  IdleFrameBudget budget;
  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(budget.take(ping_ack, kStart));
  ASSERT_FALSE(budget.take(ping_ack, kStart));
  int taken = 0;
  while (budget.take(ping_ack, kStart + 1s)) ++taken;
  EXPECT_EQ(taken, static_cast<int>(bounds::kHttp2IdleFramesPerSecond));
  // A connection idle for long has its whole burst again, no more.
  EXPECT_EQ(frames_until_refused(ping_ack), kBurst);
}

}  // namespace
