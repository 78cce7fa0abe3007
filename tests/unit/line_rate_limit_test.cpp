#include "log/line_rate_limit.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using logging::LineRateLimit;
using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

const auto kStart = LineRateLimit::Clock::time_point{} + 100s;

struct Outcome {
  int written = 0;
  int counts = 0;             // "... and N more" lines
  std::uint64_t counted = 0;  // the Ns, summed
};

// Lines at the given times, as the log writes them: a count is written
// before a line whose admission carries one, and by the log's timer when the
// limit says one is due and no line came first.
Outcome replay(LineRateLimit& limit, const std::vector<Ms>& times) {
  Outcome out;
  auto report = [&](std::uint64_t n) {
    ++out.counts;
    out.counted += n;
  };
  auto run_timer_until = [&](LineRateLimit::Clock::time_point t) {
    while (auto due = limit.dropping_until()) {
      if (*due > t) break;
      if (auto n = limit.take_dropped(*due)) report(*n);
    }
  };
  for (const Ms at : times) {
    run_timer_until(kStart + at);
    const auto admission = limit.admit(kStart + at);
    if (admission.dropped_before > 0) report(admission.dropped_before);
    out.written += admission.write;
  }
  run_timer_until(kStart + 24h);
  return out;
}

std::vector<Ms> evenly(int count, Ms from, Ms over) {
  std::vector<Ms> times;
  for (int i = 0; i < count; ++i) times.push_back(from + over * i / count);
  return times;
}

std::vector<Ms> joined(std::vector<Ms> a, const std::vector<Ms>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LineRateLimit, KeepsBurstsAndBoundsFloods) {
  struct Case {
    const char* name;
    std::vector<Ms> times;
    int written;
    int counts;
  };
  const Case cases[] = {
      {"a burst of 30 in a second", evenly(30, 0ms, 1s), 30, 0},
      {"a burst of 60 in a second", evenly(60, 0ms, 1s), 60, 0},
      {"the whole burst at one instant", evenly(64, 0ms, 0ms), 64, 0},
      {"one past the burst at one instant", evenly(65, 0ms, 0ms), 64, 1},
      // 64, then 16 a second for the three seconds; a count a second.
      {"a 3 s flood of a line a millisecond", evenly(3000, 0ms, 3s), 64 + 48, 3},
      {"the burst again after the bucket has refilled",
       joined(evenly(64, 0ms, 0ms), evenly(64, 5s, 0ms)), 128, 0},
      {"half the burst after two seconds", joined(evenly(64, 0ms, 0ms), evenly(64, 2s, 0ms)),
       64 + 32, 1},
      {"16 a second after the burst", joined(evenly(64, 0ms, 0ms), evenly(80, 1s, 5s)), 64 + 80, 0},
      {"a quiet log", evenly(100, 0ms, 100s), 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineRateLimit limit(64, 16);
    const Outcome out = replay(limit, c.times);
    EXPECT_NEAR(out.written, c.written, 1);
    EXPECT_NEAR(out.counts, c.counts, 1);
    // Every line is either written or counted.
    EXPECT_EQ(out.written + out.counted, c.times.size());
  }
}

TEST(LineRateLimit, TheCountComesWithTheFirstLineOnceItsSecondIsOverAndOnlyOnce) {
  LineRateLimit limit(3, 1);
  for (int i = 0; i < 10; ++i) {
    auto admission = limit.admit(kStart + i * 10ms);
    EXPECT_EQ(admission.dropped_before, 0u);
    EXPECT_EQ(admission.write, i < 3) << i;
  }
  // The first line left out was at 30 ms.
  EXPECT_EQ(limit.dropping_until(), kStart + 1030ms);
  EXPECT_EQ(limit.take_dropped(kStart + 1029ms), std::nullopt);
  const auto next = limit.admit(kStart + 1100ms);
  EXPECT_TRUE(next.write);
  EXPECT_EQ(next.dropped_before, 7u);
  EXPECT_EQ(limit.admit(kStart + 1200ms).dropped_before, 0u);
}

TEST(LineRateLimit, ACountIsTakenOnceItsSecondIsOverEvenWithoutAnotherLine) {
  LineRateLimit limit(1, 1);
  EXPECT_TRUE(limit.admit(kStart).write);
  EXPECT_FALSE(limit.admit(kStart + 1ms).write);
  EXPECT_FALSE(limit.admit(kStart + 2ms).write);
  EXPECT_EQ(limit.take_dropped(kStart + 1001ms), 2u);
  EXPECT_EQ(limit.take_dropped(kStart + 2s), std::nullopt);
  EXPECT_EQ(limit.dropping_until(), std::nullopt);
  EXPECT_EQ(limit.admit(kStart + 3s).dropped_before, 0u);
}

}  // namespace
