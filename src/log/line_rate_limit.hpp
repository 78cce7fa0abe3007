#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace logging {

// How many lines of one kind go out per second. The lines past that in a
// second are counted, not written, and the count goes out once that second
// is over, so a flood of them (a client opening and dropping connections as
// fast as it can) cannot fill a disk or a terminal, while the first lines of
// each second still say who and why. Not thread-safe: its owner serialises.
class LineRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LineRateLimit(std::size_t lines_per_second) : lines_per_second_(lines_per_second) {}

  struct Admission {
    // Lines dropped in seconds now over, to be reported before this one.
    std::uint64_t dropped_before = 0;
    bool write = false;
  };
  // A line of this kind at `now`: whether it is written.
  Admission admit(Clock::time_point now);

  // Once the second in which lines were dropped is over, their count, taken
  // (reported once); nothing before then or when none was dropped.
  std::optional<std::uint64_t> take_dropped(Clock::time_point now);

  // When the second that is dropping lines ends, if one is.
  std::optional<Clock::time_point> dropping_until() const;

 private:
  void roll_over(Clock::time_point now);

  const std::size_t lines_per_second_;
  Clock::time_point window_start_{};
  bool window_open_ = false;
  std::size_t written_in_window_ = 0;
  std::uint64_t dropped_in_window_ = 0;
  std::uint64_t dropped_unreported_ = 0;
};

}  // namespace logging
