#include "process/concurrent_runs.hpp"

namespace process {

RunSlots& concurrent_utility_runs() {
  static RunSlots slots(kMaxConcurrentUtilityRuns);
  return slots;
}

}  // namespace process
