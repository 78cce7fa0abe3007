#include "job_wait.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace ravlo {

WaitOutcome wait_for_job(PrintSystem& print_system, const std::string& printer, int job_id,
                         std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  // A job the print system has just accepted is waiting its turn until it says otherwise.
  JobStatus last_seen{job_id, "pending", {}, 0};
  // A label is done in a second or two: look often at first, then every half second, which is
  // a few cheap requests to the print system over the whole wait.
  std::chrono::milliseconds pause{50};
  constexpr std::chrono::milliseconds kLongestPause{500};
  for (;;) {
    std::optional<JobStatus> now;
    try {
      now = print_system.find_job(printer, job_id);
      if (!now) {
        const std::optional<JobStatus> ended = print_system.job_after_leaving(printer, last_seen);
        return ended ? WaitOutcome{*ended, true} : WaitOutcome{last_seen, false};
      }
    } catch (const std::runtime_error&) {
      return {last_seen, false};
    }
    last_seen = *now;
    if (is_final_job_state(last_seen.state)) return {last_seen, true};
    const Clock::time_point at = Clock::now();
    if (at >= deadline) return {last_seen, false};
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - at));
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace ravlo
