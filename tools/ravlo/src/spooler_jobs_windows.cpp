#include "spooler_jobs.hpp"

// winspool.h needs windows.h before it.
#include <winspool.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "spooler_handles.hpp"
#include "spooler_job_state.hpp"

namespace ravlo {
namespace {

using namespace spooler_job_bits;
static_assert(kPaused == JOB_STATUS_PAUSED);
static_assert(kError == JOB_STATUS_ERROR);
static_assert(kDeleting == JOB_STATUS_DELETING);
static_assert(kSpooling == JOB_STATUS_SPOOLING);
static_assert(kPrinting == JOB_STATUS_PRINTING);
static_assert(kOffline == JOB_STATUS_OFFLINE);
static_assert(kPaperOut == JOB_STATUS_PAPEROUT);
static_assert(kPrinted == JOB_STATUS_PRINTED);
static_assert(kDeleted == JOB_STATUS_DELETED);
static_assert(kBlockedDevq == JOB_STATUS_BLOCKED_DEVQ);
static_assert(kUserIntervention == JOB_STATUS_USER_INTERVENTION);
static_assert(kRestart == JOB_STATUS_RESTART);
static_assert(kComplete == JOB_STATUS_COMPLETE);
#ifdef JOB_STATUS_RETAINED  // newer than some MinGW headers
static_assert(kRetained == JOB_STATUS_RETAINED);
#endif
#ifdef JOB_STATUS_RENDERING_LOCALLY  // newer than some MinGW headers
static_assert(kRenderingLocally == JOB_STATUS_RENDERING_LOCALLY);
#endif

}  // namespace

std::optional<JobStatus> spooler_find_job(HANDLE printer, int job_id) {
  std::vector<std::byte> buffer;
  DWORD needed = 0;
  // The size can grow between two calls (the job's status text changes), so a short buffer is
  // simply asked again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ::SetLastError(ERROR_SUCCESS);
    if (::GetJobW(printer, static_cast<DWORD>(job_id), 2, reinterpret_cast<BYTE*>(buffer.data()),
                  static_cast<DWORD>(buffer.size()), &needed)) {
      const auto& job = *reinterpret_cast<const JOB_INFO_2W*>(buffer.data());
      return spooler_job_status(job_id, job.Status, static_cast<int>(job.PagesPrinted));
    }
    const DWORD error = ::GetLastError();
    // Windows says "invalid parameter" for a job id it does not hold; Wine says nothing.
    if (error == ERROR_INVALID_PARAMETER || error == ERROR_SUCCESS) return std::nullopt;
    if (error != ERROR_INSUFFICIENT_BUFFER) {
      throw std::runtime_error("cannot ask the spooler about job " + std::to_string(job_id) + ": " +
                               last_error_text());
    }
    buffer.resize(needed);
  }
  throw std::runtime_error("the spooler keeps changing its answer about job " +
                           std::to_string(job_id));
}

}  // namespace ravlo
