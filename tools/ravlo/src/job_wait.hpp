#pragma once

#include <chrono>
#include <string>

#include "job_status.hpp"
#include "print_system.hpp"

namespace ravlo {

struct WaitOutcome {
  JobStatus job;
  // True once the job has left the queue (canceled, aborted or completed); false when the
  // answer gives its state at the bound, or the print system lost track of it without saying
  // how it ended.
  bool final = false;
};

// Asks after the job until it has left the queue or `limit` has passed. With no time at all
// (zero), asks once. The job exists and the answer must say so whatever happens, or a page
// would print the label again: when the print system cannot be asked any more, the answer is
// the job as last seen, not final.
WaitOutcome wait_for_job(PrintSystem& print_system, const std::string& printer, int job_id,
                         std::chrono::milliseconds limit);

}  // namespace ravlo
