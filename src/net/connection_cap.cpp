/*
 * The reserve adds the fixed descriptors, the per-loop ones and one share for each concurrent
 * utility run. The cap takes whatever the limit leaves beyond that reserve, up to kMaxConnections.
 */
#include "net/connection_cap.hpp"

#include <algorithm>

#include "server_bounds.hpp"

namespace net {

std::size_t descriptor_reserve(std::size_t event_loops) {
  return bounds::kDescriptorsForStandardStreamsAndListener +
         bounds::kDescriptorsPerEventLoop * event_loops +
         bounds::kDescriptorsPerUtilityRun * bounds::kMaxConcurrentUtilityRuns;
}

std::size_t connection_cap(std::optional<std::uint64_t> descriptor_limit, std::size_t event_loops) {
  if (!descriptor_limit) return bounds::kMaxConnections;
  const std::uint64_t reserve = descriptor_reserve(event_loops);
  // A limit at or below the reserve still gives one connection, and the subtraction never wraps.
  // For example, a limit of 1000 with a reserve of 40 gives min(kMaxConnections, 960).
  if (*descriptor_limit <= reserve) return 1;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(bounds::kMaxConnections, *descriptor_limit - reserve));
}

}  // namespace net
