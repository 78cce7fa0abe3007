#include "http/held_request_bytes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using http::HeldDraw;
using http::HeldRequestBytes;

TEST(HeldRequestBytes, DrawsUpToTheBudgetAndNoFurther) {
  HeldRequestBytes budget(100);
  HeldDraw first(budget);
  HeldDraw second(budget);
  EXPECT_TRUE(first.resize(60));
  EXPECT_TRUE(second.resize(40));
  EXPECT_EQ(budget.held(), 100u);
  // A refused draw changes nothing, neither the budget nor the holder's share.
  EXPECT_FALSE(second.resize(41));
  EXPECT_EQ(second.bytes(), 40u);
  EXPECT_EQ(budget.held(), 100u);
  // A draw larger than the whole budget does not wrap around.
  HeldDraw huge(budget);
  EXPECT_FALSE(huge.resize(static_cast<size_t>(-1)));
  EXPECT_EQ(budget.held(), 100u);
}

TEST(HeldRequestBytes, ShrinkingAndReleasingMakeRoomForOthers) {
  HeldRequestBytes budget(100);
  HeldDraw waiting(budget);
  HeldDraw other(budget);
  ASSERT_TRUE(waiting.resize(90));
  EXPECT_FALSE(other.resize(20));
  EXPECT_TRUE(waiting.resize(70));  // shrinking always succeeds
  EXPECT_TRUE(other.resize(20));
  waiting.release();
  EXPECT_EQ(budget.held(), 20u);
  {
    HeldDraw gone(budget);
    ASSERT_TRUE(gone.resize(80));
  }
  EXPECT_EQ(budget.held(), 20u);
}

TEST(HeldRequestBytes, TheAllowanceIsFree) {
  HeldRequestBytes budget(100);
  HeldDraw reading(budget);
  EXPECT_TRUE(reading.resize_beyond(1000, 1000));
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_TRUE(reading.resize_beyond(1100, 1000));
  EXPECT_EQ(budget.held(), 100u);
  EXPECT_FALSE(reading.resize_beyond(1101, 1000));
  EXPECT_TRUE(reading.resize_beyond(10, 1000));
  EXPECT_EQ(budget.held(), 0u);
}

// Large heads stop short of the budget's end; the rest is for ordinary
// requests only.
TEST(HeldRequestBytes, LargeHeadsLeaveTheReserveFree) {
  HeldRequestBytes budget(100);
  HeldDraw large(budget);
  HeldDraw ordinary(budget);
  EXPECT_TRUE(large.resize(70, 30));
  EXPECT_FALSE(large.resize(71, 30));
  EXPECT_TRUE(ordinary.resize(30));
  // Past its limit already, a draw that must leave room takes nothing more.
  HeldDraw another(budget);
  EXPECT_FALSE(another.resize(1, 30));
  EXPECT_FALSE(another.resize(1, 200));
  EXPECT_EQ(budget.held(), 100u);
  EXPECT_EQ(http::leave_free_for(http::kHeadAllowance), 0u);
  EXPECT_EQ(http::leave_free_for(http::kHeadAllowance + 1), http::kOrdinaryRequestReserve);
}

// Two event loops draw at once: the budget is never overdrawn, and what was
// granted and given back sums to nothing.
TEST(HeldRequestBytes, DrawsFromSeveralThreadsNeverOverdraw) {
  constexpr size_t kBudget = 1000;
  HeldRequestBytes budget(kBudget);
  std::vector<std::thread> loops;
  std::atomic<bool> overdrawn{false};
  for (int t = 0; t < 2; ++t) {
    loops.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        HeldDraw draw(budget);
        if (draw.resize(300 + static_cast<size_t>(i % 7) * 50) && budget.held() > kBudget)
          overdrawn = true;
      }
    });
  }
  for (auto& loop : loops) loop.join();
  EXPECT_FALSE(overdrawn);
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
