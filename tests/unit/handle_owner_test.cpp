/*
 * Checks platform::HandleOwner's single-ownership rules with traits that record every close in a
 * per-handle map. Construction, move, self-move, reset and release must each leave every handle
 * closed exactly once, or not at all once released.
 */
#include "platform/handle_owner.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

// Handles are small numbers; every close is counted per handle, so a double
// close or a leak shows as a count other than one.
std::map<int, int> closes;

struct CountingTraits {
  using handle_type = int;
  // 0 is the empty value, and is_open treats only 0 as not open, so closing an empty owner is
  // never counted.
  static int empty() noexcept { return 0; }
  static bool is_open(int handle) noexcept { return handle != 0; }
  static void close(int handle) noexcept { ++closes[handle]; }
};

using Owner = platform::HandleOwner<CountingTraits>;

class HandleOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override { closes.clear(); }
};

TEST_F(HandleOwnerTest, ClosesItsHandleOnceWhenItGoes) {
  { Owner owner(7); }
  EXPECT_EQ(closes, (std::map<int, int>{{7, 1}}));
  { Owner nothing; }
  EXPECT_EQ(closes, (std::map<int, int>{{7, 1}}));
}

TEST_F(HandleOwnerTest, AMoveHandsOverTheHandleAndItIsClosedOnceByTheNewOwner) {
  {
    Owner first(3);
    Owner second(std::move(first));
    // The moved-from owner tests false, so its destructor does not close 3 a second time.
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), 3);
    Owner third(4);
    third = std::move(second);  // closes 4, takes 3
    EXPECT_EQ(closes, (std::map<int, int>{{4, 1}}));
    EXPECT_FALSE(second.valid());
    EXPECT_EQ(third.get(), 3);
  }
  EXPECT_EQ(closes, (std::map<int, int>{{3, 1}, {4, 1}}));
}

TEST_F(HandleOwnerTest, AMoveOntoItselfKeepsTheHandleOpen) {
  {
    Owner owner(5);
    Owner& same = owner;
    // Self-move must not close the handle before taking it back, or 5 would be closed here and
    // again at the end of the scope.
    owner = std::move(same);
    EXPECT_TRUE(closes.empty());
    EXPECT_EQ(owner.get(), 5);
  }
  EXPECT_EQ(closes, (std::map<int, int>{{5, 1}}));
}

TEST_F(HandleOwnerTest, ResetClosesTheOldHandleAndOwnsTheNewOne) {
  {
    Owner owner(1);
    owner.reset(2);
    EXPECT_EQ(closes, (std::map<int, int>{{1, 1}}));
    EXPECT_EQ(owner.get(), 2);
    // reset() with no argument closes 2 and leaves the owner empty, so the end of the scope closes
    // nothing more.
    owner.reset();
    EXPECT_EQ(closes, (std::map<int, int>{{1, 1}, {2, 1}}));
    EXPECT_FALSE(owner);
  }
  EXPECT_EQ(closes, (std::map<int, int>{{1, 1}, {2, 1}}));
}

TEST_F(HandleOwnerTest, AReleasedHandleIsNeverClosedByItsFormerOwner) {
  int released = 0;
  {
    Owner owner(9);
    // release() hands back 9 and leaves get() at empty(), so no close is ever recorded.
    released = owner.release();
    EXPECT_FALSE(owner);
    EXPECT_EQ(owner.get(), CountingTraits::empty());
  }
  EXPECT_EQ(released, 9);
  EXPECT_TRUE(closes.empty());
}

}  // namespace
