#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ravlo {

// One of "pending", "held", "processing", "stopped", "canceled", "aborted", "completed": the
// IPP job states, which both print systems are mapped to.
struct JobStatus {
  int id = 0;
  std::string state;
  std::vector<std::string> reasons;  // IPP job-state-reasons keywords, at most kMostReasons
  int pages = 0;                     // pages printed so far, as the print system counts them
};

// Canceled, aborted and completed jobs have left the queue for good.
bool is_final_job_state(std::string_view state);

// The name of an IPP job-state value (3 pending ... 9 completed); "pending" for a value outside
// the range, which no conforming server sends.
std::string_view ipp_job_state_name(int job_state);

}  // namespace ravlo
