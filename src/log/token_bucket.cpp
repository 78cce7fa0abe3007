#include "log/token_bucket.hpp"

#include <algorithm>

namespace logging {

void TokenBucket::refill(Clock::time_point now) {
  constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000u;
  if (!started_) {
    started_ = true;
    counted_until_ = now;
    return;
  }
  if (now <= counted_until_) return;
  // A full bucket gains nothing while it waits.
  if (tokens_ >= capacity_ || per_second_ == 0) {
    counted_until_ = now;
    return;
  }
  const auto elapsed = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - counted_until_).count());
  const std::uint64_t missing = capacity_ - tokens_;
  // Longer than the bucket takes to fill, and so no multiplication that a
  // long quiet spell could overflow.
  if (elapsed / kNanosecondsPerSecond > missing / per_second_) {
    tokens_ = capacity_;
    counted_until_ = now;
    return;
  }
  const std::uint64_t gained = elapsed * per_second_ / kNanosecondsPerSecond;
  if (gained == 0) return;
  if (gained >= missing) {
    tokens_ = capacity_;
    counted_until_ = now;
    return;
  }
  tokens_ += gained;
  counted_until_ += std::chrono::nanoseconds(gained * kNanosecondsPerSecond / per_second_);
}

bool TokenBucket::take(Clock::time_point now) {
  refill(now);
  if (tokens_ == 0) return false;
  --tokens_;
  return true;
}

void TokenBucket::add(std::uint64_t tokens) {
  tokens_ = std::min(capacity_, tokens_ + std::min(tokens, capacity_));
}

std::uint64_t TokenBucket::tokens(Clock::time_point now) {
  refill(now);
  return tokens_;
}

}  // namespace logging
