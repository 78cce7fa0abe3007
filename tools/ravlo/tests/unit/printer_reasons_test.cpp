/*
 * Checks how CUPS printer-state-reasons and IPP job-state-reasons keywords are reduced to the list
 * a page is answered. For printers, severity suffixes are removed, none and CUPS's notes on its
 * own work are dropped, keywords outside IPP syntax become other or vanish, repeats are said once
 * and CUPS's order is kept. The second argument marks a stopped queue, which puts paused first, or
 * an ended job, which drops processing-to-stop-point.
 */
#include "printer_reasons.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravlo {
namespace {

using Reasons = std::vector<std::string>;

// One table row: given is what CUPS reports, answered is what the page should get, and what names
// the row in failure output.
struct CupsCase {
  const char* what;
  Reasons given;
  Reasons answered;
};

const CupsCase kCases[] = {
    {"none", {"none"}, {}},
    {"a stopped queue", {"paused"}, {"paused"}},
    {"every severity reads the same",
     {"media-empty-error", "toner-low-warning", "offline-report"},
     {"media-empty", "toner-low", "offline"}},
    {"no suffix", {"media-empty", "door-open"}, {"media-empty", "door-open"}},
    {"one reason at two severities is said once",
     {"media-low-report", "media-low-warning"},
     {"media-low"}},
    {"any IPP keyword passes", {"marker-supply-low-warning"}, {"marker-supply-low"}},
    {"CUPS's notes on its own work", {"cups-waiting-for-job-completed", "cups-remote-pending"}, {}},
    {"CUPS cannot run the queue's filter",
     {"cups-missing-filter-warning", "cups-insecure-filter-warning"},
     {"other"}},
    {"a vendor's error", {"com.example-ribbon-out-error"}, {"other"}},
    {"a vendor's report", {"com.example-ribbon-low-report"}, {}},
    {"upper case is not IPP syntax", {"Media-Empty"}, {"other"}},
    {"a bare suffix is a keyword of its own", {"-error"}, {"other"}},
    {"the order CUPS gave",
     {"toner-low-report", "paused", "none", "media-jam-error"},
     {"toner-low", "paused", "media-jam"}},
};

TEST(PrinterReasons, NormalisesCupsReasons) {
  for (const CupsCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printer_reasons_from_cups(c.given, false), c.answered);
  }
}

TEST(PrinterReasons, KeepsAtMostTheBound) {
  Reasons given;
  // A hundred distinct valid keywords, more than the bound: only the first kMostReasons survive,
  // in order, and job reasons are cut at the same bound.
  for (int i = 0; i < 100; ++i) given.push_back("vendor-reason-" + std::to_string(i));
  const Reasons answered = printer_reasons_from_cups(given, false);
  ASSERT_EQ(answered.size(), kMostReasons);
  EXPECT_EQ(answered.front(), "vendor-reason-0");
  EXPECT_EQ(answered.back(), "vendor-reason-" + std::to_string(kMostReasons - 1));
  EXPECT_EQ(job_reasons_from_ipp(given, false).size(), kMostReasons);
}

TEST(PrinterReasons, AStoppedQueueIsPausedFirst) {
  // true stands for a stopped queue: paused comes first, added when CUPS listed only none, and
  // moved ahead of media-empty when CUPS listed it later.
  EXPECT_EQ(printer_reasons_from_cups({"none"}, true), Reasons{"paused"});
  EXPECT_EQ(printer_reasons_from_cups({"media-empty-error", "paused"}, true),
            (Reasons{"paused", "media-empty"}));
  EXPECT_EQ(printer_reasons_from_cups({"paused"}, false), Reasons{"paused"});
}

TEST(PrinterReasons, JobReasonsPassAsTheyAreWithoutNone) {
  EXPECT_EQ(job_reasons_from_ipp({"none"}, false), Reasons{});
  EXPECT_EQ(job_reasons_from_ipp({"job-printing", "job-printing", "job-incoming"}, false),
            (Reasons{"job-printing", "job-incoming"}));
}

TEST(PrinterReasons, AnEndedJobIsPastItsStopPoint) {
  EXPECT_EQ(job_reasons_from_ipp({"processing-to-stop-point"}, false),
            Reasons{"processing-to-stop-point"});
  // true marks an ended job, so processing-to-stop-point no longer applies and is dropped while
  // the other reasons stay.
  EXPECT_EQ(job_reasons_from_ipp({"processing-to-stop-point", "job-canceled-by-user"}, true),
            Reasons{"job-canceled-by-user"});
}

}  // namespace
}  // namespace ravlo
