#include "net/connection_cap.hpp"

#include <algorithm>

#include "process/concurrent_runs.hpp"

namespace net {

namespace {

constexpr std::size_t kStandardStreamsAndListener = 4;
constexpr std::size_t kPerEventLoop = 3;
constexpr std::size_t kPerUtilityRun = 3;

}  // namespace

std::size_t descriptor_reserve(std::size_t event_loops) {
  return kStandardStreamsAndListener + kPerEventLoop * event_loops +
         kPerUtilityRun * process::kMaxConcurrentUtilityRuns;
}

std::size_t connection_cap(std::optional<std::uint64_t> descriptor_limit, std::size_t event_loops) {
  if (!descriptor_limit) return kMaxConnections;
  const std::uint64_t reserve = descriptor_reserve(event_loops);
  if (*descriptor_limit <= reserve) return 1;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(kMaxConnections, *descriptor_limit - reserve));
}

}  // namespace net
