#include "spooler_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace ravlo {
namespace {

using namespace spooler_bits;

struct StateCase {
  const char* what;
  std::uint32_t status;
  std::uint32_t attributes;
  std::string_view state;
  bool accepting;
};

// Status values a real spooler reports, alone and together: a fault that needs someone at the
// printer outranks a job in progress, and only pausing or deleting stops new jobs.
constexpr StateCase kCases[] = {
    {"nothing to report", 0, 0, "idle", true},
    {"printing", kStatusPrinting, 0, "printing", true},
    {"processing a job", kStatusProcessing, 0, "printing", true},
    {"paused", kStatusPaused, 0, "stopped", false},
    {"paused while printing", kStatusPaused | kStatusPrinting, 0, "stopped", false},
    {"in error", kStatusError, 0, "stopped", true},
    {"offline", kStatusOffline, 0, "stopped", true},
    {"set to work offline", 0, kAttributeWorkOffline, "stopped", true},
    {"paper jam while printing", kStatusPaperJam | kStatusPrinting, 0, "stopped", true},
    {"out of paper", kStatusPaperOut, 0, "stopped", true},
    {"paper problem", kStatusPaperProblem, 0, "stopped", true},
    {"door open", kStatusDoorOpen, 0, "stopped", true},
    {"no toner", kStatusNoToner, 0, "stopped", true},
    {"needs the user", kStatusUserIntervention, 0, "stopped", true},
    {"output bin full", kStatusOutputBinFull, 0, "stopped", true},
    {"not available", kStatusNotAvailable, 0, "stopped", true},
    {"pending deletion", kStatusPendingDeletion, 0, "idle", false},
    {"pending deletion while printing", kStatusPendingDeletion | kStatusPrinting, 0, "printing",
     false},
    // Bits that say nothing about whether it prints: toner low (0x20000), warming up (0x10000),
    // and attributes other than work offline, such as shared (0x8) and default (0x4).
    {"toner low while printing", 0x00020000 | kStatusPrinting, 0, "printing", true},
    {"warming up", 0x00010000, 0x8 | 0x4, "idle", true},
};

TEST(SpoolerState, MapsStatusAndAttributes) {
  for (const StateCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(spooler_state(c.status, c.attributes), c.state);
    EXPECT_EQ(spooler_accepting(c.status), c.accepting);
  }
}

}  // namespace
}  // namespace ravlo
