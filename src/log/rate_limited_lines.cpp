/*
 * The line is admitted under the lock and written after it is released, so a slow write never
 * holds other loops back. A due count goes out first.
 */
#include "log/rate_limited_lines.hpp"

#include "log/logger.hpp"

namespace logging {

void RateLimitedLines::print(const std::string& line) {
  LineRateLimit::Admission admission;
  {
    std::lock_guard lock(mutex_);
    admission = limit_.admit(LineRateLimit::Clock::now());
  }
  if (admission.dropped_before > 0) {
    logging::print(kind_ + " ... and " + std::to_string(admission.dropped_before) + " more");
  }
  if (admission.write) logging::print(line);
}

}  // namespace logging
