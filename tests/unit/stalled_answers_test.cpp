/*
 * Tests how StalledAnswers watches connections that report unsent answer bytes. A connection
 * holding more than kUnsentAllowance is watched. After kSweepsWithoutProgress sweeps with no
 * progress, the bytes beyond the allowance are drawn from a shared ByteBudget and given back on
 * progress or when the connection goes. A stalled connection whose draw does not fit in the budget
 * is closed. FakeConnection returns a queue size the test sets and records being closed, and only
 * explicit sweep() calls advance the watch.
 */
#include "net/stalled_answers.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <optional>

namespace {

using bounds::kMinimumProgress;
using bounds::kSweepsWithoutProgress;
using bounds::kUnsentAllowance;
using net::AnswerBacklog;
using net::StalledAnswers;

// 1 MiB. The closing test leaves only 10 bytes of it free.
constexpr std::size_t kBudget = 1 << 20;

// A connection whose system send queue the test sets, and that notes being
// closed as the server's would shut its socket.
class FakeConnection final : public AnswerBacklog {
 public:
  using AnswerBacklog::AnswerBacklog;
  ~FakeConnection() = default;

  // Bytes the connection reports as unacknowledged. nullopt means the system gives no figure.
  std::optional<std::size_t> queue;
  bool closed = false;

 private:
  void close_for_stall() override { closed = true; }
  std::optional<std::size_t> unacknowledged_bytes() const override { return queue; }
};

class StalledAnswersTest : public ::testing::Test {
 protected:
  // Sweeps as the timer would; the context is never run, so only the test sweeps.
  void sweeps(unsigned count) {
    for (unsigned i = 0; i < count; ++i) loop.sweep();
  }

  boost::asio::io_context context;
  http::ByteBudget budget{kBudget};
  // The connections in each test refer to both loop and budget, so these members have to outlive
  // every connection a test creates.
  StalledAnswers loop{context.get_executor()};
};

TEST_F(StalledAnswersTest, AnswersWithinTheAllowanceAreNotWatched) {
  FakeConnection connection(loop, budget);
  // Exactly kUnsentAllowance is not watched, one byte more is, and a later report with nothing
  // unsent removes the connection from the list.
  connection.report(kUnsentAllowance, 0, true);
  EXPECT_EQ(loop.watched(), 0u);
  connection.report(kUnsentAllowance + 1, 0, true);
  EXPECT_EQ(loop.watched(), 1u);
  connection.report(0, kUnsentAllowance + 1, false);
  EXPECT_EQ(loop.watched(), 0u);
}

TEST_F(StalledAnswersTest, AConnectionWithoutProgressDrawsWhatItHoldsBeyondTheAllowance) {
  FakeConnection connection(loop, budget);
  connection.report(kUnsentAllowance + 1000, 0, true);
  // The first kSweepsWithoutProgress - 1 sweeps draw nothing, and the next one draws the 1000
  // bytes beyond the allowance. A later report of 5000 beyond brings held to 5000, replacing the
  // earlier draw rather than adding to it.
  sweeps(kSweepsWithoutProgress - 1);
  EXPECT_EQ(budget.held(), 0u) << "drawn before its grace was out";
  sweeps(1);
  EXPECT_EQ(budget.held(), 1000u);
  EXPECT_FALSE(connection.closed);
  // More answers while stalled: drawn at the next look.
  connection.report(kUnsentAllowance + 5000, 0, true);
  sweeps(1);
  EXPECT_EQ(budget.held(), 5000u);
}

TEST_F(StalledAnswersTest, ProgressGivesTheDrawBack) {
  struct Case {
    const char* name;
    std::size_t sent;
    std::optional<std::size_t> queue_after;
    bool progress;
  };
  // Progress means at least kMinimumProgress bytes handed to the socket or taken off the queue.
  // With K = kMinimumProgress, the queue going from 100K to 99K counts, while going to 99K + 1
  // does not.
  const std::size_t queue = 100 * kMinimumProgress;
  const Case cases[] = {
      {"handed to the socket", kMinimumProgress, queue, true},
      {"too little handed on", kMinimumProgress - 1, queue, false},
      {"acknowledged by the peer", 0, queue - kMinimumProgress, true},
      {"too little acknowledged", 0, queue - kMinimumProgress + 1, false},
      {"the system does not tell", 0, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConnection connection(loop, budget);
    connection.queue = queue;
    connection.report(kUnsentAllowance + 1000, 0, true);
    sweeps(kSweepsWithoutProgress);
    ASSERT_EQ(budget.held(), 1000u);
    connection.report(kUnsentAllowance + 1000, c.sent, true);
    connection.queue = c.queue_after;
    sweeps(1);
    EXPECT_EQ(budget.held(), c.progress ? 0u : 1000u);
    EXPECT_FALSE(connection.closed);
    // Reporting nothing unsent gives back any remaining draw, so every case starts from an empty
    // budget.
    connection.report(0, 0, false);
    EXPECT_EQ(budget.held(), 0u);
  }
}

TEST_F(StalledAnswersTest, AcknowledgementsCountOnlyWhileAnswerBytesAreWritten) {
  FakeConnection connection(loop, budget);
  connection.queue = 100 * kMinimumProgress;
  // An HTTP/2 connection whose answers wait for a shut window, writing its
  // other frames: their acknowledgement is no progress on the answers.
  connection.report(kUnsentAllowance + 1000, 0, false);
  // Each sweep the queue shrinks by exactly kMinimumProgress, which would count as progress if
  // answer bytes were being written. With false it does not count, and the draw happens anyway.
  for (unsigned i = 0; i < kSweepsWithoutProgress; ++i) {
    *connection.queue -= kMinimumProgress;
    sweeps(1);
  }
  EXPECT_EQ(budget.held(), 1000u);
}

TEST_F(StalledAnswersTest, AStalledConnectionPastTheBudgetIsClosedAndKeepsItsDrawUntilGone) {
  FakeConnection first(loop, budget);
  // first draws kBudget - 10, so second's 100 cannot fit in the 10 left. second is closed, and
  // held stays at kBudget - 10 while it reports again and after it is destroyed.
  first.report(kUnsentAllowance + kBudget - 10, 0, true);
  std::optional<FakeConnection> second(std::in_place, loop, budget);
  second->report(kUnsentAllowance + 100, 0, true);
  sweeps(kSweepsWithoutProgress);
  EXPECT_FALSE(first.closed);
  EXPECT_TRUE(second->closed);
  EXPECT_EQ(loop.watched(), 1u) << "a closing connection is looked at no more";
  EXPECT_EQ(budget.held(), kBudget - 10);
  // Still reporting as it closes: not watched again.
  second->report(kUnsentAllowance + 100, 0, true);
  EXPECT_EQ(loop.watched(), 1u);
  second.reset();
  EXPECT_EQ(budget.held(), kBudget - 10);
  // A stalled connection that fits is not closed.
  FakeConnection third(loop, budget);
  // third's 10 fits exactly into what is left, so it is not closed and the budget ends up full.
  third.report(kUnsentAllowance + 10, 0, true);
  sweeps(kSweepsWithoutProgress);
  EXPECT_FALSE(third.closed);
  EXPECT_EQ(budget.held(), kBudget);
}

TEST_F(StalledAnswersTest, AConnectionGoneGivesBackItsDrawAndLeavesTheList) {
  {
    FakeConnection connection(loop, budget);
    // When the connection is destroyed, its 1000 bytes come back and it leaves the watch list. The
    // final sweep then runs over the emptied list.
    connection.report(kUnsentAllowance + 1000, 0, true);
    sweeps(kSweepsWithoutProgress);
    EXPECT_EQ(budget.held(), 1000u);
  }
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(loop.watched(), 0u);
  sweeps(1);
}

}  // namespace
