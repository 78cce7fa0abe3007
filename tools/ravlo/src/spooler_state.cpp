/*
 * Turns the spooler's printer Status and Attributes bits into printinfo's state word and accepting
 * flag, using only the spooler_bits constants instead of winspool.h.
 */
#include "spooler_state.hpp"

namespace ravlo {

using namespace spooler_bits;

std::string_view spooler_state(std::uint32_t status, std::uint32_t attributes) {
  constexpr std::uint32_t kStopping = kStatusPaused | kStatusError | kStatusOffline |
                                      kStatusPaperJam | kStatusPaperOut | kStatusPaperProblem |
                                      kStatusOutputBinFull | kStatusNotAvailable | kStatusNoToner |
                                      kStatusUserIntervention | kStatusDoorOpen;
  if ((status & kStopping) != 0 || (attributes & kAttributeWorkOffline) != 0) return "stopped";
  // Reached only when no stopping bit is set, so a status of 0 falls through to "idle".
  if ((status & (kStatusPrinting | kStatusProcessing)) != 0) return "printing";
  return "idle";
}

bool spooler_accepting(std::uint32_t status) {
  return (status & (kStatusPaused | kStatusPendingDeletion)) == 0;
}

}  // namespace ravlo
