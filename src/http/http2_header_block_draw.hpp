#pragma once

#include <cstddef>

#include "http/held_request_bytes.hpp"
#include "http/http2_frame_heads.hpp"

namespace http {

// What the library's HPACK decoder holds of the header block a connection is
// receiving, drawn from the budget of held request bytes from the frames'
// lengths, before the library sees their payload. The decoder keeps the
// field it is reading until the field is whole, and a field may be as long
// as a request head (the library is built so), so a slow client sending one
// holds that much before a single field reaches the request. Huffman coding
// decodes to at most 8/5 of its bytes (no code is shorter than 5 bits), so a
// block counts as holding 8/5 of its payload; the first kHeadAllowance of
// that is the connection's own, as with an HTTP/1.1 head. Header blocks on a
// connection come one at a time, each frame of one following the other.
// Not thread-safe: its session serialises.
class Http2HeaderBlockDraw {
 public:
  explicit Http2HeaderBlockDraw(ByteBudget& budget) : draw_(budget) {}

  // A frame head the client sent: false when it carries a header block past
  // what the budget has left besides half what ordinary requests keep (so a
  // stream's own fields, which leave it all, are refused first), and the
  // draw is left as it was.
  [[nodiscard]] bool take(const Http2FrameHead& head);

  // The library has taken every byte given to it; `payload_left` bytes of
  // the last frame whose head was seen are still to come. Blocks whose last
  // frame the library has wholly taken are given back.
  void bytes_taken(std::size_t payload_left);

  std::size_t bytes() const { return draw_.bytes(); }

 private:
  bool draw();

  HeldDraw draw_;
  // Payload of the block whose last frame has not been seen yet, and of the
  // blocks whose last frame's head has been seen since the library last
  // took bytes: the library may not have decoded those yet.
  std::size_t open_ = 0;
  std::size_t ended_ = 0;
  // The payload of the block the last head seen ended; 0 when it ended none.
  std::size_t ended_by_last_head_ = 0;
};

}  // namespace http
