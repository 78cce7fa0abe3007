/*
 * Maps Windows spooler job Status bits to the IPP-style JobStatus the answer reports, and infers a
 * final state for a job that has gone from the queue. spooler_job_status adds a reason for each
 * matching bit in a fixed order but picks one state by precedence. spooler_job_after_leaving works
 * only from the last JobStatus the caller saw.
 */
#include "spooler_job_state.hpp"

#include <algorithm>

#include "printer_reasons.hpp"

namespace ravlo {

using namespace spooler_job_bits;

JobStatus spooler_job_status(int id, std::uint32_t status, int pages_printed) {
  JobStatus job;
  job.id = id;
  // A negative count from the spooler reads as 0 pages.
  job.pages = std::max(pages_printed, 0);
  const auto has = [status](std::uint32_t bits) { return (status & bits) != 0; };
  // Any one of these bits counts as a stopped printer. For example, status 0x40 (paper out) on a
  // queued job gives the state "stopped" and the reason "printer-stopped".
  constexpr std::uint32_t kPrinterStopped = kError | kOffline | kPaperOut | kUserIntervention;
  if (has(kPrinted)) add_reason(job.reasons, "job-completed-successfully");
  if (has(kDeleting)) add_reason(job.reasons, "processing-to-stop-point");
  if (has(kBlockedDevq)) add_reason(job.reasons, "aborted-by-system");
  if (has(kPrinterStopped)) add_reason(job.reasons, "printer-stopped");
  if (has(kPrinting | kRenderingLocally)) add_reason(job.reasons, "job-printing");
  if (has(kSpooling)) add_reason(job.reasons, "job-incoming");
  // The first that applies: a printed job being removed has completed, a job being deleted
  // while it prints is on its way out, a paused job waits whatever the printer does.
  if (has(kPrinted | kComplete | kRetained)) {
    job.state = "completed";
  } else if (has(kDeleted)) {
    job.state = "canceled";
  } else if (has(kDeleting)) {
    job.state = "processing";
  } else if (has(kBlockedDevq)) {
    job.state = "aborted";
  } else if (has(kPaused)) {
    job.state = "held";
  } else if (has(kPrinterStopped)) {
    job.state = "stopped";
  } else if (has(kPrinting | kRenderingLocally)) {
    job.state = "processing";
  } else {
    job.state = "pending";  // queued, being spooled, or restarted
  }
  return job;
}

std::optional<JobStatus> spooler_job_after_leaving(const JobStatus& last_seen,
                                                   bool queue_keeps_printed_jobs) {
  JobStatus job;
  job.id = last_seen.id;
  job.pages = last_seen.pages;
  // Read from the reasons, because spooler_job_status adds this one for the Deleting bit.
  const bool was_being_deleted = std::find(last_seen.reasons.begin(), last_seen.reasons.end(),
                                           "processing-to-stop-point") != last_seen.reasons.end();
  // A final state already seen keeps its reasons. The inferred states start with no reasons.
  if (is_final_job_state(last_seen.state)) {
    job.state = last_seen.state;
    job.reasons = last_seen.reasons;
  } else if (was_being_deleted || queue_keeps_printed_jobs) {
    job.state = "canceled";
  } else if (last_seen.state == "pending" || last_seen.state == "processing") {
    job.state = "completed";
  } else {
    return std::nullopt;
  }
  return job;
}

}  // namespace ravlo
