#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "log/line_rate_limit.hpp"

namespace logging {

// Lines of one kind that any client can cause, written from every event loop
// through one rate limit: an ordinary burst in full, a flood cut to a steady
// rate. The lines left out are counted in the next line written, as
// "<kind> ... and N more", so a flood still shows how large it was without a
// timer of its own.
class RateLimitedLines {
 public:
  RateLimitedLines(std::string kind, std::size_t burst, std::size_t lines_per_second)
      : kind_(std::move(kind)), limit_(burst, lines_per_second) {}

  // Writes `line`, which starts with the kind, unless the limit leaves it out.
  void print(const std::string& line);

 private:
  const std::string kind_;
  std::mutex mutex_;
  LineRateLimit limit_;  // guarded by mutex_
};

}  // namespace logging
