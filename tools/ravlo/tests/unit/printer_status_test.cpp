#include "printer_status.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ravlo {
namespace {

using namespace spooler_bits;
using Reasons = std::vector<std::string>;

struct ReasonCase {
  const char* what;
  std::uint32_t status;
  std::uint32_t attributes;
  Reasons reasons;
};

// What a page learns from the status bits a real spooler reports, alone and together.
const ReasonCase kCases[] = {
    {"nothing to report", 0, 0, {}},
    {"work in progress says nothing",
     kStatusPrinting | kStatusProcessing | kStatusBusy | kStatusIoActive | kStatusWaiting,
     0,
     {}},
    {"passing states without an IPP keyword",
     kStatusInitializing | kStatusWarmingUp | kStatusPowerSave | kStatusPendingDeletion,
     0,
     {}},
    {"paused", kStatusPaused, 0, {"paused"}},
    {"out of paper", kStatusPaperOut, 0, {"media-empty"}},
    {"manual feed", kStatusManualFeed, 0, {"media-needed"}},
    {"jammed while printing", kStatusPaperJam | kStatusPrinting, 0, {"media-jam"}},
    {"door open", kStatusDoorOpen, 0, {"door-open"}},
    {"no toner", kStatusNoToner, 0, {"toner-empty"}},
    {"toner low", kStatusTonerLow, 0, {"toner-low"}},
    {"output bin full", kStatusOutputBinFull, 0, {"output-area-full"}},
    {"offline", kStatusOffline, 0, {"offline"}},
    {"not available", kStatusNotAvailable, 0, {"offline"}},
    {"server offline", kStatusServerOffline, 0, {"offline"}},
    {"set to work offline", 0, kAttributeWorkOffline, {"offline"}},
    {"offline twice over is said once",
     kStatusOffline | kStatusNotAvailable,
     kAttributeWorkOffline,
     {"offline"}},
    {"errors without an IPP keyword", kStatusError | kStatusUserIntervention, 0, {"other"}},
    {"each of the other errors", kStatusPaperProblem, 0, {"other"}},
    {"page punt", kStatusPagePunt, 0, {"other"}},
    {"out of memory", kStatusOutOfMemory, 0, {"other"}},
    {"server unknown", kStatusServerUnknown, 0, {"other"}},
    {"driver update needed", kStatusDriverUpdateNeeded, 0, {"other"}},
    {"a paused printer out of paper with its door open",
     kStatusDoorOpen | kStatusPaperOut | kStatusPaused | kStatusError,
     0,
     {"paused", "media-empty", "door-open", "other"}},
    // Attributes other than work offline (shared 0x8, default 0x4) say nothing.
    {"other attributes", 0, 0x8 | 0x4, {}},
};

TEST(PrinterStatus, MapsStatusBitsToIppReasons) {
  for (const ReasonCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(spooler_reasons(c.status, c.attributes), c.reasons);
  }
}

// Every bit of the table is a single bit, and each gives its own keyword on its own: a typo in
// a value (two bits, or one shared with another entry) shows here.
TEST(PrinterStatus, EveryTableEntryIsOneBitOfItsOwn) {
  std::uint32_t seen = 0;
  for (const StatusReason& entry : kStatusReasons) {
    SCOPED_TRACE(entry.reason);
    EXPECT_EQ(entry.bit & (entry.bit - 1), 0u);
    EXPECT_EQ(seen & entry.bit, 0u);
    seen |= entry.bit;
    EXPECT_EQ(spooler_reasons(entry.bit, 0), Reasons{entry.reason});
  }
}

}  // namespace
}  // namespace ravlo
