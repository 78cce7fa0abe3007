#include "log/token_bucket.hpp"

#include <gtest/gtest.h>

namespace {

using logging::TokenBucket;
using namespace std::chrono_literals;

const auto kStart = TokenBucket::Clock::time_point{} + 1000s;

TEST(TokenBucket, StartsFullAndRefusesOnceEmpty) {
  TokenBucket bucket(3, 1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bucket.take(kStart)) << i;
  EXPECT_FALSE(bucket.take(kStart));
  EXPECT_FALSE(bucket.take(kStart + 999ms));
  EXPECT_TRUE(bucket.take(kStart + 1s));
  EXPECT_FALSE(bucket.take(kStart + 1s));
}

TEST(TokenBucket, KeepsTheTimeTowardsTheNextToken) {
  // Three a second, taken every 200 ms once empty: a token on nearly every
  // second try, not only when a third of a second has passed since the last.
  TokenBucket bucket(10, 3);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(bucket.take(kStart));
  int taken = 0;
  for (int i = 1; i <= 30; ++i) taken += bucket.take(kStart + i * 200ms);
  EXPECT_EQ(taken, 18);  // 6 s at three a second
}

TEST(TokenBucket, AFullBucketGainsNothingWhileItWaits) {
  TokenBucket bucket(2, 10);
  EXPECT_EQ(bucket.tokens(kStart + 10s), 2u);
  EXPECT_TRUE(bucket.take(kStart + 10s));
  EXPECT_TRUE(bucket.take(kStart + 10s));
  EXPECT_FALSE(bucket.take(kStart + 10s + 99ms));
}

TEST(TokenBucket, TokensAddedStopAtTheCapacity) {
  TokenBucket bucket(5, 0);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(bucket.take(kStart));
  bucket.add(2);
  EXPECT_EQ(bucket.tokens(kStart + 1h), 2u);  // no refill at zero a second
  bucket.add(UINT64_MAX);
  EXPECT_EQ(bucket.tokens(kStart), 5u);
}

TEST(TokenBucket, ALongQuietSpellFillsItWithoutOverflow) {
  TokenBucket bucket(1'000'000, 1'000'000);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(bucket.take(kStart));
  EXPECT_EQ(bucket.tokens(kStart + 24h * 365 * 200), 1'000'000u);
}

}  // namespace
