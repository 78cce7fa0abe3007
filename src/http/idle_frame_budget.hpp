#pragma once

#include <chrono>
#include <cstdint>

#include "http/http2_frame_heads.hpp"
#include "log/token_bucket.hpp"

namespace http {

// The frames an HTTP/2 client may send that do no work: neither open a
// stream, nor carry request bytes, nor ask for an answer. Each costs the
// server a frame's handling and gives it nothing, so a client that sends
// them far beyond any use is flooding. They draw on a budget that starts
// full and refills with time, with each stream the client opens (for that
// stream's own PRIORITY, RST_STREAM and the like) and with each DATA frame
// sent to it (for the WINDOW_UPDATEs that credit it back). Not thread-safe:
// its session serialises.
class IdleFrameBudget {
 public:
  using Clock = std::chrono::steady_clock;

  IdleFrameBudget();

  // A frame the client sent, at `now`: false once frames doing no work have
  // outrun the budget.
  bool take(const Http2FrameHead& head, Clock::time_point now);

  // A DATA frame was sent to the client.
  void data_sent();

 private:
  logging::TokenBucket bucket_;
  // The highest stream the client has opened: a HEADERS above it opens one.
  std::uint32_t highest_stream_ = 0;
};

}  // namespace http
