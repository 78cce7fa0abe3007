/*
 * Maps numeric IPP job-state values to their keywords, and tells which keywords mean the job has
 * left the queue.
 */
#include "job_status.hpp"

#include <array>

namespace ravlo {

bool is_final_job_state(std::string_view state) {
  return state == "canceled" || state == "aborted" || state == "completed";
}

std::string_view ipp_job_state_name(int job_state) {
  constexpr int kFirst = 3;  // pending
  constexpr std::array<std::string_view, 7> kNames{"pending",  "held",    "processing", "stopped",
                                                   "canceled", "aborted", "completed"};
  if (job_state < kFirst || job_state >= kFirst + static_cast<int>(kNames.size())) {
    return "pending";
  }
  // The table starts at 3, so 5 gives index 2, "processing", and 9 gives the last name.
  return kNames[static_cast<std::size_t>(job_state - kFirst)];
}

}  // namespace ravlo
