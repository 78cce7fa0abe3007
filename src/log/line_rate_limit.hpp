#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "log/token_bucket.hpp"

namespace logging {

// How many lines of one kind go out: a burst of them in full, then a steady
// rate (a token bucket). The lines past that are counted, not written, and
// the count goes out once a second after the first of them was left out, so a
// flood of them (a client opening and dropping connections as fast as it
// can) cannot fill a disk or a terminal, while an ordinary burst is written
// line by line and a flood's lines still say who and why. Not thread-safe:
// its owner serialises.
class LineRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  LineRateLimit(std::size_t burst, std::size_t lines_per_second)
      : bucket_(burst, lines_per_second) {}

  struct Admission {
    // Lines left out whose second is over, to be reported before this one.
    std::uint64_t dropped_before = 0;
    bool write = false;
  };
  // A line of this kind at `now`: whether it is written.
  Admission admit(Clock::time_point now);

  // Once a second has passed since the first line left out unreported, the
  // count of those left out, taken (reported once); nothing before then or
  // when none was left out.
  std::optional<std::uint64_t> take_dropped(Clock::time_point now);

  // When the lines left out are next due to be counted, if any are.
  std::optional<Clock::time_point> dropping_until() const;

 private:
  TokenBucket bucket_;
  std::uint64_t dropped_ = 0;
  Clock::time_point report_at_{};
};

}  // namespace logging
