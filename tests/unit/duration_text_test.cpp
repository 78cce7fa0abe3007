/*
 * Checks that http::duration_text prints each nanoseconds value exactly as the table gives it, and
 * that a doubling back-off sequence reads cleanly.
 */
#include "http/duration_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(DurationText, FormatsLikeTheLogLinesShowIt) {
  // The two extremes test sign handling: int64 max nanoseconds is 9223372036.854775807 s, which is
  // 2562047 h (9223369200 s) plus 2836.854775807 s, or 47 m 16.854775807 s. The minimum prints one
  // nanosecond more, a magnitude no positive int64 can hold.
  const struct {
    nanoseconds d;
    const char* text;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\xC2\xB5s"},
      {1500ns, "1.5\xC2\xB5s"},
      {250us, "250\xC2\xB5s"},
      {999999ns, "999.999\xC2\xB5s"},
      {1ms, "1ms"},
      {1500us, "1.5ms"},
      {1000001ns, "1.000001ms"},
      {999ms, "999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {1s + 1ns, "1.000000001s"},
      {59s, "59s"},
      {60s, "1m0s"},
      {90s, "1m30s"},
      {1h, "1h0m0s"},
      {1h + 2min + 3s + 4ms, "1h2m3.004s"},
      {100h + 1s, "100h0m1s"},
      {-5ms, "-5ms"},
      {-90s, "-1m30s"},
      {-1ns, "-1ns"},
      {nanoseconds(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
      {nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::duration_text(c.d), c.text) << c.d.count();
}

TEST(DurationText, AcceptBackOffSteps) {
  std::string texts;
  // Doubling from 5 ms stops once wait reaches 1280 ms, so the loop gives eight steps up to 640 ms
  // and 1s is appended on its own.
  for (auto wait = nanoseconds(5ms); wait < 1s; wait *= 2) texts += http::duration_text(wait) + " ";
  texts += http::duration_text(1s);
  EXPECT_EQ(texts, "5ms 10ms 20ms 40ms 80ms 160ms 320ms 640ms 1s");
}

}  // namespace
