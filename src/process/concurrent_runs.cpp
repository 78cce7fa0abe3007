/*
 * Builds the server's shared run slots once, on first call.
 */
#include "process/concurrent_runs.hpp"

namespace process {

RunSlots& concurrent_utility_runs() {
  static RunSlots slots(kMaxConcurrentUtilityRuns, kUtilityQueueBounds);
  return slots;
}

}  // namespace process
