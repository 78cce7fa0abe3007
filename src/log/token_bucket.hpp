#pragma once

#include <chrono>
#include <cstdint>

namespace logging {

// A budget that refills with time: it holds at most `capacity` tokens, gains
// `per_second` of them each second up to that, and starts full. Whole tokens
// only; the time towards the next one is kept, so a slow trickle of takes
// still gets the full rate. Not thread-safe: its owner serialises.
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket(std::uint64_t capacity, std::uint64_t per_second)
      : capacity_(capacity), per_second_(per_second), tokens_(capacity) {}

  // Takes one token at `now` if there is one.
  bool take(Clock::time_point now);
  // Adds tokens earned otherwise than by time, up to the capacity.
  void add(std::uint64_t tokens);

  std::uint64_t tokens(Clock::time_point now);

 private:
  void refill(Clock::time_point now);

  const std::uint64_t capacity_;
  const std::uint64_t per_second_;
  std::uint64_t tokens_;
  // The time up to which refills have been counted; unset until first use.
  Clock::time_point counted_until_{};
  bool started_ = false;
};

}  // namespace logging
