#include "http/http2_header_block_draw.hpp"

#include <nghttp2/nghttp2.h>

namespace http {

namespace {

// Half what ordinary requests keep: a stream whose fields find no room is
// refused on its own before its block finds none and ends the connection.
constexpr std::size_t kHeaderBlockReserve = kOrdinaryRequestReserve / 2;

// The most a Huffman-coded string decodes to per byte: 8 bits from a 5-bit code.
constexpr std::size_t decoded_at_most(std::size_t coded) {
  return (coded * 8 + 4) / 5;
}

}  // namespace

bool Http2HeaderBlockDraw::take(const Http2FrameHead& head) {
  const bool carries_block = head.type == NGHTTP2_HEADERS || head.type == NGHTTP2_CONTINUATION;
  if (!carries_block) {
    ended_by_last_head_ = 0;
    return true;
  }
  const std::size_t before_open = open_, before_ended = ended_, before_last = ended_by_last_head_;
  open_ += head.length;
  ended_by_last_head_ = 0;
  if ((head.flags & NGHTTP2_FLAG_END_HEADERS) != 0) {
    ended_ += open_;
    ended_by_last_head_ = open_;
    open_ = 0;
  }
  if (draw()) return true;
  open_ = before_open;
  ended_ = before_ended;
  ended_by_last_head_ = before_last;
  return false;
}

void Http2HeaderBlockDraw::bytes_taken(std::size_t payload_left) {
  // A block whose last frame is still arriving is being decoded.
  ended_ = payload_left > 0 ? ended_by_last_head_ : 0;
  if (ended_ == 0) ended_by_last_head_ = 0;
  // Less than before: cannot fail.
  (void)draw();
}

bool Http2HeaderBlockDraw::draw() {
  const std::size_t payload = open_ + ended_;
  return draw_.resize_beyond(decoded_at_most(payload), kHeadAllowance, kHeaderBlockReserve);
}

}  // namespace http
