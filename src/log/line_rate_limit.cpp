/*
 * Lines that the token bucket refuses are counted rather than written. Their count falls due
 * kReportInterval after the first refused line, and admit hands over any due count before deciding
 * on the current line.
 */
#include "log/line_rate_limit.hpp"

namespace logging {

namespace {
// Lines left out are counted at most once a second.
constexpr auto kReportInterval = std::chrono::seconds(1);
}  // namespace

LineRateLimit::Admission LineRateLimit::admit(Clock::time_point now) {
  Admission admission;
  // The due count comes before the new line, so it reads in order.
  if (auto dropped = take_dropped(now)) admission.dropped_before = *dropped;
  if (bucket_.take(now)) {
    admission.write = true;
  } else {
    // Only the first refused line of a batch sets the due time. For example, drops at 0, 0.4 and
    // 0.9 s are all reported at 1 s or later.
    if (dropped_ == 0) report_at_ = now + kReportInterval;
    ++dropped_;
  }
  return admission;
}

std::optional<std::uint64_t> LineRateLimit::take_dropped(Clock::time_point now) {
  if (dropped_ == 0 || now < report_at_) return std::nullopt;
  const std::uint64_t dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

std::optional<LineRateLimit::Clock::time_point> LineRateLimit::dropping_until() const {
  if (dropped_ == 0) return std::nullopt;
  return report_at_;
}

}  // namespace logging
