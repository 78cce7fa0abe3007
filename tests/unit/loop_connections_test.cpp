#include "net/loop_connections.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using net::LoopConnections;
using net::TrackedConnection;
using Clock = TrackedConnection::Clock;

// A connection that notes in `closed` that it was closed for room, as the
// server's would shut its socket.
class FakeConnection final : public TrackedConnection {
 public:
  FakeConnection(int number, std::vector<int>& closed) : number_(number), closed_(closed) {}
  ~FakeConnection() = default;

  bool still_sending = false;
  bool told_to_stop = false;

 private:
  void close_for_room() override { closed_.push_back(number_); }
  bool sending_answer() const override { return still_sending; }
  void stop_taking_requests() override { told_to_stop = true; }
  int number_;
  std::vector<int>& closed_;
};

// Four connections tracked in the order of their numbers, one second apart.
class LoopConnectionsTest : public ::testing::Test {
 protected:
  LoopConnectionsTest() {
    for (auto& c : connections) loop.track(c, tick());
  }
  ~LoopConnectionsTest() override {
    for (auto& c : connections) loop.untrack(c);
  }

  Clock::time_point tick() { return now += std::chrono::seconds(1); }

  // Closes for room until none is left to close; the numbers, in turn.
  std::vector<int> close_all_that_may_be() {
    while (loop.close_least_recently_active()) {
    }
    return closed;
  }

  Clock::time_point now{};
  std::vector<int> closed;
  std::array<FakeConnection, 4> connections{{{0, closed}, {1, closed}, {2, closed}, {3, closed}}};
  LoopConnections loop;
};

TEST_F(LoopConnectionsTest, ClosesInTheOrderTheyWereAcceptedEachOnce) {
  EXPECT_EQ(loop.least_recently_active(), &connections[0]);
  EXPECT_EQ(close_all_that_may_be(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(loop.least_recently_active(), nullptr);
}

TEST_F(LoopConnectionsTest, AStopClosesTheIdleOnesAndTellsThoseServingOrSendingToTakeNoMore) {
  EXPECT_TRUE(loop.handler_started(connections[1]));
  connections[3].still_sending = true;
  loop.wind_down();
  EXPECT_EQ(closed, (std::vector<int>{0, 2}));
  // The two kept are told to take no new request.
  EXPECT_EQ((std::array<bool, 4>{connections[0].told_to_stop, connections[1].told_to_stop,
                                 connections[2].told_to_stop, connections[3].told_to_stop}),
            (std::array<bool, 4>{false, true, false, true}));
  // Those closed are never chosen again; the others still may be once idle.
  connections[3].still_sending = false;
  loop.handler_finished(connections[1], tick());
  EXPECT_EQ(close_all_that_may_be(), (std::vector<int>{0, 2, 3, 1}));
}

TEST_F(LoopConnectionsTest, NeverClosesOneWhoseHandlerRuns) {
  EXPECT_TRUE(loop.handler_started(connections[0]));
  EXPECT_TRUE(loop.handler_started(connections[2]));
  EXPECT_EQ(close_all_that_may_be(), (std::vector<int>{1, 3}));
  EXPECT_FALSE(loop.close_least_recently_active());
}

TEST_F(LoopConnectionsTest, AFinishedHandlerSendsItsConnectionToTheBackWithTheTimeItFinished) {
  EXPECT_TRUE(loop.handler_started(connections[0]));
  const auto finished = tick();
  loop.handler_finished(connections[0], finished);
  EXPECT_EQ(close_all_that_may_be(), (std::vector<int>{1, 2, 3, 0}));
  EXPECT_EQ(connections[0].last_active(), finished);
}

TEST_F(LoopConnectionsTest, AConnectionWithSeveralHandlersIsBusyUntilTheLastFinishes) {
  EXPECT_TRUE(loop.handler_started(connections[1]));
  EXPECT_TRUE(loop.handler_started(connections[1]));
  loop.handler_finished(connections[1], tick());
  EXPECT_EQ(close_all_that_may_be(), (std::vector<int>{0, 2, 3}));
  loop.handler_finished(connections[1], tick());
  EXPECT_EQ(close_all_that_may_be(), (std::vector<int>{0, 2, 3, 1}));
}

TEST_F(LoopConnectionsTest, AClosingConnectionStartsNoHandlerAndStaysOutOfTheLine) {
  ASSERT_TRUE(loop.close_least_recently_active());
  // A request completed by bytes that arrived before the socket was shut.
  EXPECT_FALSE(loop.handler_started(connections[0]));
  EXPECT_TRUE(loop.handler_started(connections[1]));
  EXPECT_EQ(close_all_that_may_be(), (std::vector<int>{0, 2, 3}));
}

TEST_F(LoopConnectionsTest, AnUntrackedConnectionLeavesTheLineFromWhereverItWas) {
  loop.untrack(connections[0]);
  EXPECT_TRUE(loop.handler_started(connections[3]));
  loop.untrack(connections[3]);
  EXPECT_EQ(close_all_that_may_be(), (std::vector<int>{1, 2}));
}

}  // namespace
