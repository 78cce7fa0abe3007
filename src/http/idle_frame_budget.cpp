#include "http/idle_frame_budget.hpp"

#include <nghttp2/nghttp2.h>

#include "server_bounds.hpp"

namespace http {

IdleFrameBudget::IdleFrameBudget()
    : bucket_(bounds::kHttp2IdleFrameBurst, bounds::kHttp2IdleFramesPerSecond) {}

bool IdleFrameBudget::take(const Http2FrameHead& head, Clock::time_point now) {
  switch (head.type) {
    case NGHTTP2_HEADERS:
      // A stream opened: work, and its own frames' allowance. Client
      // streams are odd; one below the highest is the library's to refuse.
      if (head.stream_id % 2 == 1 && head.stream_id > highest_stream_) {
        highest_stream_ = head.stream_id;
        bucket_.add(bounds::kHttp2IdleFramesPerStream);
        return true;
      }
      break;
    case NGHTTP2_CONTINUATION:
      // Part of a header block, whose frames the library bounds.
      return true;
    case NGHTTP2_DATA:
      // Request bytes, bounded by their own budget. Padding carries none,
      // and no browser pads.
      if (head.length > 0 && (head.flags & NGHTTP2_FLAG_PADDED) == 0) return true;
      break;
    case NGHTTP2_SETTINGS:
    case NGHTTP2_PING:
      // Each asks for an acknowledgement, its work; a client that does not
      // read them meets the library's bound on acknowledgements waiting.
      if ((head.flags & NGHTTP2_FLAG_ACK) == 0) return true;
      break;
    default:
      break;
  }
  return bucket_.take(now);
}

void IdleFrameBudget::data_sent() {
  bucket_.add(bounds::kHttp2IdleFramesPerDataSent);
}

}  // namespace http
