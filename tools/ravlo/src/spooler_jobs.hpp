#pragma once

#include <windows.h>

#include <optional>

#include "job_status.hpp"

namespace ravlo {

// The job as GetJobW (level 2) reports it while the spooler holds it; nothing once it is gone
// or when the printer has no job of that id. Throws std::runtime_error when the spooler cannot
// be asked.
std::optional<JobStatus> spooler_find_job(HANDLE printer, int job_id);

}  // namespace ravlo
