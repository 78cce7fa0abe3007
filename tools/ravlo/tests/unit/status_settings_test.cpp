/*
 * Checks how the print and info settings, given as a quoted JSON string, yield the wait flag with
 * its bound in seconds and the job asked after, and which values make the readers throw
 * std::runtime_error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "settings.hpp"

namespace ravlo {
namespace {

// Wraps the JSON in double quotes without escaping the quotes inside it; every reader call here is
// given this form.
std::string quoted(const std::string& json) {
  return "\"" + json + "\"";
}

struct WaitCase {
  const char* settings;
  bool wait;
  int seconds;
};

const WaitCase kAccepted[] = {
    {R"({"data":"x"})", false, kDefaultWaitSeconds},
    {R"({"data":"x","wait":false})", false, kDefaultWaitSeconds},
    {R"({"data":"x","wait":null})", false, kDefaultWaitSeconds},
    {R"({"data":"x","wait":true})", true, kDefaultWaitSeconds},
    {R"({"data":"x","wait":true,"wait_seconds":1})", true, 1},
    {R"({"data":"x","wait":true,"wait_seconds":30})", true, kMostWaitSeconds},
    {R"({"data":"x","wait":true,"wait_seconds":5.0})", true, 5},
    // Checked even without "wait", but it changes nothing then.
    {R"({"data":"x","wait_seconds":3})", false, 3},
};

TEST(StatusSettings, ReadsWaitAndItsBound) {
  for (const WaitCase& c : kAccepted) {
    SCOPED_TRACE(c.settings);
    const PrintSettings settings = read_print_settings(quoted(c.settings));
    EXPECT_EQ(settings.waiting.wait, c.wait);
    EXPECT_EQ(settings.waiting.seconds, c.seconds);
  }
}

// Refused: a wait that is not a boolean, even 1, and a bound outside 1 to 30, fractional, given as
// text, or too large for any integer.
TEST(StatusSettings, RefusesBadWaits) {
  for (const char* settings : {
           R"({"data":"x","wait":"yes"})",
           R"({"data":"x","wait":1})",
           R"({"data":"x","wait":true,"wait_seconds":0})",
           R"({"data":"x","wait":true,"wait_seconds":31})",
           R"({"data":"x","wait":true,"wait_seconds":-5})",
           R"({"data":"x","wait":true,"wait_seconds":2.5})",
           R"({"data":"x","wait":true,"wait_seconds":"10"})",
           R"({"data":"x","wait":true,"wait_seconds":1e300})",
           R"({"data":"x","wait":true,"wait_seconds":18446744073709551615})",
       }) {
    SCOPED_TRACE(settings);
    EXPECT_THROW(read_print_settings(quoted(settings)), std::runtime_error);
  }
}

TEST(StatusSettings, ReadsTheJobAskedAfter) {
  EXPECT_EQ(read_info_settings(quoted(R"({"printer":"P"})")).job, std::nullopt);
  EXPECT_EQ(read_info_settings(quoted(R"({"job":null})")).job, std::nullopt);
  EXPECT_EQ(read_info_settings(quoted(R"({"job":17})")).job, 17);
  EXPECT_EQ(read_info_settings(quoted(R"({"job":2147483647})")).job, 2147483647);
  // The job must be a whole positive number within the 32-bit signed range: 2147483647 passes,
  // while 2147483648, 0, -1, fractions, text and arrays throw.
  for (const char* settings : {R"({"job":0})", R"({"job":-1})", R"({"job":1.5})", R"({"job":"17"})",
                               R"({"job":2147483648})", R"({"job":[17]})"}) {
    SCOPED_TRACE(settings);
    EXPECT_THROW(read_info_settings(quoted(settings)), std::runtime_error);
  }
}

}  // namespace
}  // namespace ravlo
