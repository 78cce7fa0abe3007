#pragma once

#include <cstdint>
#include <string_view>

namespace ravlo {

// The bits of PRINTER_INFO_2's Status and Attributes that the answers depend on, with the
// values winspool.h gives them (the Windows build checks that they agree), so that the mapping
// is plain code the Linux build can test: Wine always reports a status of 0.
namespace spooler_bits {
inline constexpr std::uint32_t kStatusPaused = 0x00000001;
inline constexpr std::uint32_t kStatusError = 0x00000002;
inline constexpr std::uint32_t kStatusPendingDeletion = 0x00000004;
inline constexpr std::uint32_t kStatusPaperJam = 0x00000008;
inline constexpr std::uint32_t kStatusPaperOut = 0x00000010;
inline constexpr std::uint32_t kStatusPaperProblem = 0x00000040;
inline constexpr std::uint32_t kStatusOffline = 0x00000080;
inline constexpr std::uint32_t kStatusPrinting = 0x00000400;
inline constexpr std::uint32_t kStatusOutputBinFull = 0x00000800;
inline constexpr std::uint32_t kStatusNotAvailable = 0x00001000;
inline constexpr std::uint32_t kStatusProcessing = 0x00004000;
inline constexpr std::uint32_t kStatusNoToner = 0x00040000;
inline constexpr std::uint32_t kStatusUserIntervention = 0x00100000;
inline constexpr std::uint32_t kStatusDoorOpen = 0x00400000;
inline constexpr std::uint32_t kAttributeWorkOffline = 0x00000400;
}  // namespace spooler_bits

// "stopped" when the queue is paused, offline (by its status or because the user set it to work
// offline) or in an error that needs someone at the printer; "printing" when a job is being
// printed; else "idle". Stopped wins over printing: a jammed printer with a job is not printing.
std::string_view spooler_state(std::uint32_t status, std::uint32_t attributes);

// A paused queue holds new jobs and one pending deletion takes none, so neither counts as
// accepting.
bool spooler_accepting(std::uint32_t status);

}  // namespace ravlo
