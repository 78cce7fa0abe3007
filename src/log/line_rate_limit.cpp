#include "log/line_rate_limit.hpp"

namespace logging {

namespace {
constexpr auto kWindow = std::chrono::seconds(1);
}

void LineRateLimit::roll_over(Clock::time_point now) {
  if (window_open_ && now - window_start_ < kWindow) return;
  dropped_unreported_ += dropped_in_window_;
  dropped_in_window_ = 0;
  written_in_window_ = 0;
  window_start_ = now;
  window_open_ = true;
}

LineRateLimit::Admission LineRateLimit::admit(Clock::time_point now) {
  roll_over(now);
  Admission admission;
  admission.dropped_before = dropped_unreported_;
  dropped_unreported_ = 0;
  if (written_in_window_ < lines_per_second_) {
    ++written_in_window_;
    admission.write = true;
  } else {
    ++dropped_in_window_;
  }
  return admission;
}

std::optional<std::uint64_t> LineRateLimit::take_dropped(Clock::time_point now) {
  roll_over(now);
  if (dropped_unreported_ == 0) return std::nullopt;
  const std::uint64_t dropped = dropped_unreported_;
  dropped_unreported_ = 0;
  return dropped;
}

std::optional<LineRateLimit::Clock::time_point> LineRateLimit::dropping_until() const {
  if (dropped_in_window_ == 0) return std::nullopt;
  return window_start_ + kWindow;
}

}  // namespace logging
