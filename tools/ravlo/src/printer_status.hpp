#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spooler_state.hpp"

namespace ravlo {

// More of PRINTER_INFO_2's Status bits, with the values winspool.h gives them (the Windows build
// checks that they agree); the rest are in spooler_state.hpp.
namespace spooler_bits {
inline constexpr std::uint32_t kStatusManualFeed = 0x00000020;
inline constexpr std::uint32_t kStatusIoActive = 0x00000100;
inline constexpr std::uint32_t kStatusBusy = 0x00000200;
inline constexpr std::uint32_t kStatusWaiting = 0x00002000;
inline constexpr std::uint32_t kStatusInitializing = 0x00008000;
inline constexpr std::uint32_t kStatusWarmingUp = 0x00010000;
inline constexpr std::uint32_t kStatusTonerLow = 0x00020000;
inline constexpr std::uint32_t kStatusPagePunt = 0x00080000;
inline constexpr std::uint32_t kStatusOutOfMemory = 0x00200000;
inline constexpr std::uint32_t kStatusServerUnknown = 0x00800000;
inline constexpr std::uint32_t kStatusPowerSave = 0x01000000;
inline constexpr std::uint32_t kStatusServerOffline = 0x02000000;
inline constexpr std::uint32_t kStatusDriverUpdateNeeded = 0x04000000;
}  // namespace spooler_bits

struct StatusReason {
  std::uint32_t bit;
  const char* reason;  // an IPP printer-state-reasons keyword
};

// Each status bit that says why a printer is not ready, with the IPP keyword for it, in the
// order the answer lists them. Bits for work in progress (printing, busy, waiting, I/O active,
// processing) and passing states without an IPP keyword (initializing, warming up, power save,
// pending deletion) give no reason: the state and "accepting" already say what they mean.
inline constexpr StatusReason kStatusReasons[] = {
    {spooler_bits::kStatusPaused, "paused"},
    {spooler_bits::kStatusOffline, "offline"},
    {spooler_bits::kStatusNotAvailable, "offline"},
    {spooler_bits::kStatusServerOffline, "offline"},
    {spooler_bits::kStatusPaperOut, "media-empty"},
    {spooler_bits::kStatusManualFeed, "media-needed"},
    {spooler_bits::kStatusPaperJam, "media-jam"},
    {spooler_bits::kStatusDoorOpen, "door-open"},
    {spooler_bits::kStatusNoToner, "toner-empty"},
    {spooler_bits::kStatusTonerLow, "toner-low"},
    {spooler_bits::kStatusOutputBinFull, "output-area-full"},
    {spooler_bits::kStatusPaperProblem, "other"},
    {spooler_bits::kStatusUserIntervention, "other"},
    {spooler_bits::kStatusError, "other"},
    {spooler_bits::kStatusPagePunt, "other"},
    {spooler_bits::kStatusOutOfMemory, "other"},
    {spooler_bits::kStatusServerUnknown, "other"},
    {spooler_bits::kStatusDriverUpdateNeeded, "other"},
};

// The IPP reasons for a printer's Status and Attributes (a queue set to work offline is
// "offline" whatever its status), each once.
std::vector<std::string> spooler_reasons(std::uint32_t status, std::uint32_t attributes);

}  // namespace ravlo
