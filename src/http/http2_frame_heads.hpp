#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace http {

// What the nine bytes in front of every HTTP/2 frame say.
struct Http2FrameHead {
  std::uint32_t length = 0;
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream_id = 0;
};

// Finds the frame heads in the bytes a client sends, after its 24-byte
// connection preface, without reading any payload: whatever the library
// then makes of each frame, even one it skips unseen, is counted here. The
// bytes may be cut anywhere.
class Http2FrameHeads {
 public:
  // Calls `visit` with each head that `bytes` completes, in order, until it
  // returns false; false then, and the rest of `bytes` is not looked at.
  template <class Visit>
  bool take(std::string_view bytes, Visit&& visit) {
    size_t at = 0;
    refused_at_ = bytes.size();
    while (at < bytes.size()) {
      const size_t left = bytes.size() - at;
      if (skip_ > 0) {
        const size_t n = skip_ < left ? skip_ : left;
        skip_ -= n;
        at += n;
        continue;
      }
      const size_t n = std::min(kHeadSize - filled_, left);
      for (size_t i = 0; i < n; ++i) head_[filled_ + i] = static_cast<std::uint8_t>(bytes[at + i]);
      filled_ += n;
      at += n;
      if (filled_ < kHeadSize) break;
      filled_ = 0;
      const Http2FrameHead head = parse();
      skip_ = head.length;
      if (!visit(head)) {
        // Where the refused frame begins, if it begins in these bytes.
        refused_at_ = at > kHeadSize ? at - kHeadSize : 0;
        return false;
      }
    }
    return true;
  }

  // How many bytes of those the last take() was given came before the head
  // it stopped at: all of them when it stopped at none.
  size_t refused_at() const { return refused_at_; }

  // Payload bytes of the last frame whose head was seen still to come.
  size_t payload_left() const { return filled_ == 0 ? skip_ : 0; }

 private:
  static constexpr size_t kHeadSize = 9;
  static constexpr size_t kPrefaceSize = 24;

  Http2FrameHead parse() const {
    Http2FrameHead head;
    head.length = (std::uint32_t{head_[0]} << 16) | (std::uint32_t{head_[1]} << 8) | head_[2];
    head.type = head_[3];
    head.flags = head_[4];
    head.stream_id = ((std::uint32_t{head_[5]} << 24) | (std::uint32_t{head_[6]} << 16) |
                      (std::uint32_t{head_[7]} << 8) | head_[8]) &
                     0x7fff'ffffu;
    return head;
  }

  // Bytes still to pass over: the preface, then each frame's payload.
  size_t skip_ = kPrefaceSize;
  std::array<std::uint8_t, kHeadSize> head_{};
  size_t filled_ = 0;
  size_t refused_at_ = 0;
};

}  // namespace http
