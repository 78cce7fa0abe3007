/*
 * Table-driven checks of how a spooler job's status bits become a state name and a list of
 * reasons, and how a job last seen with some bits is judged once it has left the queue. Each row
 * of kJobCases goes through spooler_job_status with a fixed id and page count, so only the state
 * and the reasons vary. kLeavingCases first builds the last-seen job the same way, then passes it
 * with the queue's keep-printed flag to spooler_job_after_leaving.
 */
#include "spooler_job_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ravlo {
namespace {

using namespace spooler_job_bits;
using Reasons = std::vector<std::string>;

// One row: the status bits in, and the state and reasons expected out; the reasons are compared as
// a vector, so their order matters.
struct JobCase {
  const char* what;
  std::uint32_t status;
  const char* state;
  Reasons reasons;
};

// Rows with several bits show which bit wins: kError | kPrinting gives "stopped" with
// "printer-stopped" before "job-printing", while kPaused | kError stays "held".
const JobCase kJobCases[] = {
    {"queued", 0, "pending", {}},
    {"being spooled", kSpooling, "pending", {"job-incoming"}},
    {"restarted", kRestart, "pending", {}},
    {"printing", kPrinting, "processing", {"job-printing"}},
    {"printing while still spooled",
     kPrinting | kSpooling,
     "processing",
     {"job-printing", "job-incoming"}},
    {"rendered on this computer", kRenderingLocally, "processing", {"job-printing"}},
    {"paused", kPaused, "held", {}},
    {"paused on a printer in error", kPaused | kError, "held", {"printer-stopped"}},
    {"printer in error", kError | kPrinting, "stopped", {"printer-stopped", "job-printing"}},
    {"printer offline", kOffline, "stopped", {"printer-stopped"}},
    {"printer out of paper", kPaperOut, "stopped", {"printer-stopped"}},
    {"printer needs someone", kUserIntervention, "stopped", {"printer-stopped"}},
    {"being deleted while printing",
     kDeleting | kPrinting,
     "processing",
     {"processing-to-stop-point", "job-printing"}},
    {"deleted", kDeleted | kDeleting, "canceled", {"processing-to-stop-point"}},
    {"driver cannot print it", kBlockedDevq, "aborted", {"aborted-by-system"}},
    {"printed", kPrinted, "completed", {"job-completed-successfully"}},
    {"printed and being removed",
     kPrinted | kDeleting,
     "completed",
     {"job-completed-successfully", "processing-to-stop-point"}},
    {"all sent to the printer", kComplete, "completed", {}},
    {"kept after printing", kRetained | kComplete, "completed", {}},
};

TEST(SpoolerJobState, MapsJobStatusBits) {
  for (const JobCase& c : kJobCases) {
    SCOPED_TRACE(c.what);
    // Id 17 and 2 pages are arbitrary; reading them back shows the status bits never alter them.
    const JobStatus job = spooler_job_status(17, c.status, 2);
    EXPECT_EQ(job.id, 17);
    EXPECT_EQ(job.state, c.state);
    EXPECT_EQ(job.reasons, c.reasons);
    EXPECT_EQ(job.pages, 2);
  }
}

// A negative count such as -1 comes back as 0 pages.
TEST(SpoolerJobState, NegativePageCountsReadAsNone) {
  EXPECT_EQ(spooler_job_status(1, 0, -1).pages, 0);
}

struct LeavingCase {
  const char* what;
  std::uint32_t last_status;
  bool keeps_printed;
  std::optional<const char*> state;  // nothing: the end is not known
};

// The same last bits can end differently: kPrinting alone reads as completed, but on a queue that
// keeps printed jobs it reads as canceled; held or error bits give no judgement.
const LeavingCase kLeavingCases[] = {
    {"gone after waiting", 0, false, "completed"},
    {"gone while printing", kPrinting, false, "completed"},
    {"gone while being spooled", kSpooling, false, "completed"},
    {"gone after being printed", kPrinted, false, "completed"},
    {"gone while being deleted", kDeleting | kPrinting, false, "canceled"},
    {"gone from a queue that keeps printed jobs", kPrinting, true, "canceled"},
    {"printed, then removed from a queue that keeps them", kPrinted, true, "completed"},
    {"gone while held", kPaused, false, std::nullopt},
    {"gone while the printer was in error", kError, false, std::nullopt},
    {"gone after the driver refused it", kBlockedDevq, false, "aborted"},
};

TEST(SpoolerJobState, JudgesJobsThatLeftTheQueue) {
  for (const LeavingCase& c : kLeavingCases) {
    SCOPED_TRACE(c.what);
    const JobStatus last_seen = spooler_job_status(5, c.last_status, 1);
    const std::optional<JobStatus> ended = spooler_job_after_leaving(last_seen, c.keeps_printed);
    // ASSERT stops the whole test on a mismatch, before *c.state or ended-> could be read without
    // a value.
    ASSERT_EQ(ended.has_value(), c.state.has_value());
    if (ended) {
      EXPECT_EQ(ended->state, *c.state);
      EXPECT_EQ(ended->id, 5);
      EXPECT_EQ(ended->pages, 1);
    }
  }
}

}  // namespace
}  // namespace ravlo
