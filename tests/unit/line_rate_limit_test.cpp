#include "log/line_rate_limit.hpp"

#include <gtest/gtest.h>

namespace {

using logging::LineRateLimit;
using namespace std::chrono_literals;

TEST(LineRateLimit, WritesTheFirstLinesOfEachSecondAndCountsTheRest) {
  LineRateLimit limit(3);
  const auto start = LineRateLimit::Clock::time_point{} + 100s;
  int written = 0;
  for (int i = 0; i < 10; ++i) {
    auto admission = limit.admit(start + i * 10ms);
    EXPECT_EQ(admission.dropped_before, 0u);
    written += admission.write;
  }
  EXPECT_EQ(written, 3);
  EXPECT_EQ(limit.dropping_until(), start + 1s);
  // Within the second nothing is reported yet.
  EXPECT_EQ(limit.take_dropped(start + 999ms), std::nullopt);

  // The next second's first line carries the count, once.
  auto next = limit.admit(start + 1s);
  EXPECT_TRUE(next.write);
  EXPECT_EQ(next.dropped_before, 7u);
  EXPECT_EQ(limit.admit(start + 1100ms).dropped_before, 0u);
  EXPECT_EQ(limit.dropping_until(), std::nullopt);
}

TEST(LineRateLimit, ACountIsTakenOnceItsSecondIsOverEvenWithoutAnotherLine) {
  LineRateLimit limit(1);
  const auto start = LineRateLimit::Clock::time_point{} + 5s;
  EXPECT_TRUE(limit.admit(start).write);
  EXPECT_FALSE(limit.admit(start + 1ms).write);
  EXPECT_FALSE(limit.admit(start + 2ms).write);
  EXPECT_EQ(limit.take_dropped(start + 1s), 2u);
  EXPECT_EQ(limit.take_dropped(start + 2s), std::nullopt);
  EXPECT_EQ(limit.admit(start + 3s).dropped_before, 0u);
}

TEST(LineRateLimit, AQuietLogIsNeverHeldBack) {
  LineRateLimit limit(2);
  const auto start = LineRateLimit::Clock::time_point{} + 1s;
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(limit.admit(start + i * 600ms).write) << i;
}

}  // namespace
