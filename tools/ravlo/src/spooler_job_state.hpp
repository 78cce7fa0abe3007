#pragma once

#include <cstdint>
#include <optional>

#include "job_status.hpp"

namespace ravlo {

// JOB_INFO_2's Status bits, with the values winspool.h gives them (the Windows build checks that
// they agree), so that the mapping is plain code the Linux build tests.
namespace spooler_job_bits {
inline constexpr std::uint32_t kPaused = 0x00000001;
inline constexpr std::uint32_t kError = 0x00000002;
inline constexpr std::uint32_t kDeleting = 0x00000004;
inline constexpr std::uint32_t kSpooling = 0x00000008;
inline constexpr std::uint32_t kPrinting = 0x00000010;
inline constexpr std::uint32_t kOffline = 0x00000020;
inline constexpr std::uint32_t kPaperOut = 0x00000040;
inline constexpr std::uint32_t kPrinted = 0x00000080;
inline constexpr std::uint32_t kDeleted = 0x00000100;
inline constexpr std::uint32_t kBlockedDevq = 0x00000200;
inline constexpr std::uint32_t kUserIntervention = 0x00000400;
inline constexpr std::uint32_t kRestart = 0x00000800;
inline constexpr std::uint32_t kComplete = 0x00001000;
inline constexpr std::uint32_t kRetained = 0x00002000;
inline constexpr std::uint32_t kRenderingLocally = 0x00004000;
}  // namespace spooler_job_bits

// The state and reasons of a job the spooler still holds, from its Status bits. The spooler
// marks a job printed (or, since Vista, complete: all of it sent to the printer, which may still
// be printing it) before it removes it; a job being deleted is still processing until it goes.
JobStatus spooler_job_status(int id, std::uint32_t status, int pages_printed);

// The spooler keeps no record of a job once it has left the queue. A queue that does not keep
// printed documents removes each job once it has sent all of it to the printer's port, so a job
// last seen waiting or printing there has completed (or was deleted between two looks, which
// the spooler does not let us tell apart). A job last seen being deleted was canceled; on a
// queue that keeps printed documents a printed job would still be there, so one that is gone
// was deleted. Nothing is known of a job last seen held or stopped: the caller says so.
std::optional<JobStatus> spooler_job_after_leaving(const JobStatus& last_seen,
                                                   bool queue_keeps_printed_jobs);

}  // namespace ravlo
