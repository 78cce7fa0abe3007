#include "process/run_slots.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <future>
#include <list>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using http::WaitingOnConnection;
using process::QueueBounds;
using process::RunSlot;
using process::RunSlots;
using namespace std::chrono_literals;

// A line no test here reaches the end of, in length or in time.
constexpr QueueBounds kRoomy{.waiting = 100, .waiting_per_connection = 100, .longest_wait = 1h};

// A caller that takes a slot and keeps it until told to let go. Which callers
// hold a slot, and in what order they got one, is read off `granted`.
struct Caller {
  int number = 0;
  std::optional<bool> got;  // set once acquire returned: whether a slot came
  RunSlot slot;
  asio::cancellation_signal cancel;
};

class RunSlotsTest : public ::testing::Test {
 protected:
  RunSlots& slots(std::size_t count, const QueueBounds& bounds = kRoomy) {
    return slots_.emplace(count, bounds);
  }

  Caller& start(RunSlots& slots, int number, WaitingOnConnection* connection = nullptr) {
    Caller& caller = callers_.emplace_back();
    caller.number = number;
    asio::co_spawn(
        loop_,
        [&, connection]() -> asio::awaitable<void> {
          caller.slot = co_await slots.acquire(connection);
          caller.got = static_cast<bool>(caller.slot);
          if (caller.slot) granted_.push_back(caller.number);
        },
        asio::bind_cancellation_slot(caller.cancel.slot(), asio::detached));
    return caller;
  }

  void settle() {
    loop_.restart();
    loop_.poll();
  }

  // Lets every holder go, and every waiter granted meanwhile, until no one
  // holds a slot.
  void run_everyone_in_turn() {
    for (bool any = true; any;) {
      any = false;
      for (Caller& caller : callers_) {
        if (caller.slot) {
          caller.slot.release();
          any = true;
        }
      }
      settle();
    }
  }

  // Runs the loop, timers included, until `caller` has its answer, or
  // gives up after far longer than any wait here.
  void run_until_answered(const Caller& caller) {
    loop_.restart();
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!caller.got && std::chrono::steady_clock::now() < give_up) loop_.run_one_for(100ms);
  }

  // Declared in this order so that callers give their slots back while the
  // slots and the loop are still there.
  asio::io_context loop_;
  std::optional<RunSlots> slots_;
  std::list<Caller> callers_;
  std::vector<int> granted_;
};

TEST_F(RunSlotsTest, SlotsGoOutInTheOrderAskedAndNoMoreThanThereAre) {
  RunSlots& slots = this->slots(2);
  for (int number = 1; number <= 5; ++number) start(slots, number);
  settle();
  EXPECT_EQ(granted_, (std::vector<int>{1, 2}));
  EXPECT_EQ(slots.waiting(), 3u);

  auto caller = callers_.begin();
  caller->slot.release();  // 1 done: 3 is next
  settle();
  EXPECT_EQ(granted_, (std::vector<int>{1, 2, 3}));
  (++caller)->slot.release();  // 2 done
  (++caller)->slot.release();  // 3 done
  settle();
  EXPECT_EQ(granted_, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(slots.waiting(), 0u);
}

TEST_F(RunSlotsTest, OnceGrantingStopsTheLineEmptiesAndHeldSlotsAreKept) {
  RunSlots& slots = this->slots(1);
  WaitingOnConnection connection;
  Caller& holder = start(slots, 1);
  Caller& waiting = start(slots, 2, &connection);
  settle();
  ASSERT_EQ(slots.waiting(), 1u);

  slots.stop_granting();
  settle();
  EXPECT_EQ(waiting.got, false);
  EXPECT_EQ(slots.waiting(), 0u);
  EXPECT_EQ(connection.count, 0u);
  EXPECT_TRUE(holder.slot);  // a run under way goes on

  Caller& late = start(slots, 3);
  settle();
  EXPECT_EQ(late.got, false);
  holder.slot.release();
  Caller& after_release = start(slots, 4);
  settle();
  EXPECT_EQ(after_release.got, false);
  EXPECT_EQ(granted_, (std::vector<int>{1}));
}

TEST_F(RunSlotsTest, CancelledWaiterLeavesTheQueueWithoutASlot) {
  RunSlots& slots =
      this->slots(1, {.waiting = 100, .waiting_per_connection = 1, .longest_wait = 1h});
  WaitingOnConnection connection;
  Caller& holder = start(slots, 1);
  Caller& leaving = start(slots, 2, &connection);
  start(slots, 3);
  settle();
  ASSERT_EQ(slots.waiting(), 2u);
  ASSERT_EQ(connection.count, 1u);

  leaving.cancel.emit(asio::cancellation_type::terminal);
  settle();
  EXPECT_EQ(leaving.got, false);
  EXPECT_EQ(slots.waiting(), 1u);
  // Its place on its connection is free again.
  EXPECT_EQ(connection.count, 0u);
  Caller& next = start(slots, 4, &connection);
  settle();
  EXPECT_FALSE(next.got.has_value());

  holder.slot.release();
  settle();
  EXPECT_EQ(granted_, (std::vector<int>{1, 3}));
  run_everyone_in_turn();
  EXPECT_EQ(granted_, (std::vector<int>{1, 3, 4}));
}

TEST_F(RunSlotsTest, PastTheLineLengthCallersAreTurnedAwayAtOnceUntilAPlaceFrees) {
  RunSlots& slots =
      this->slots(1, {.waiting = 2, .waiting_per_connection = 100, .longest_wait = 1h});
  // Two connections, neither near its own length.
  WaitingOnConnection first;
  WaitingOnConnection second;
  Caller& holder = start(slots, 1, &first);
  start(slots, 2, &first);
  start(slots, 3, &second);
  Caller& turned_away = start(slots, 4, &second);
  settle();
  EXPECT_EQ(turned_away.got, false);
  EXPECT_EQ(slots.waiting(), 2u);
  EXPECT_EQ(second.count, 1u);

  holder.slot.release();  // 2 runs, and its place in line is free
  settle();
  Caller& later = start(slots, 5, &second);
  settle();
  EXPECT_FALSE(later.got.has_value());
  EXPECT_EQ(slots.waiting(), 2u);

  run_everyone_in_turn();
  EXPECT_EQ(granted_, (std::vector<int>{1, 2, 3, 5}));
  EXPECT_EQ(first.count + second.count, 0u);
}

TEST_F(RunSlotsTest, OneConnectionsWaitersAreBoundedAndOtherConnectionsStillWait) {
  RunSlots& slots =
      this->slots(1, {.waiting = 100, .waiting_per_connection = 2, .longest_wait = 1h});
  WaitingOnConnection busy;
  WaitingOnConnection other;
  // Its run counts against no length: only waiting does.
  Caller& holder = start(slots, 1, &busy);
  start(slots, 2, &busy);
  start(slots, 3, &busy);
  Caller& third_waiting = start(slots, 4, &busy);
  start(slots, 5, &other);
  settle();
  EXPECT_EQ(third_waiting.got, false);
  EXPECT_EQ(busy.count, 2u);
  EXPECT_EQ(other.count, 1u);
  EXPECT_EQ(slots.waiting(), 3u);

  holder.slot.release();  // 2 runs: one of busy's places is free
  settle();
  EXPECT_EQ(busy.count, 1u);
  Caller& again = start(slots, 6, &busy);
  Caller& over_again = start(slots, 7, &busy);
  settle();
  EXPECT_FALSE(again.got.has_value());
  EXPECT_EQ(over_again.got, false);

  run_everyone_in_turn();
  EXPECT_EQ(granted_, (std::vector<int>{1, 2, 3, 5, 6}));
  EXPECT_EQ(busy.count + other.count, 0u);
}

TEST_F(RunSlotsTest, WaiterOutOfTimeLeavesWithoutASlotAndAGrantedOneKeepsItsSlot) {
  RunSlots& slots =
      this->slots(1, {.waiting = 100, .waiting_per_connection = 100, .longest_wait = 50ms});
  WaitingOnConnection connection;
  Caller& holder = start(slots, 1);
  Caller& waiting = start(slots, 2, &connection);
  settle();
  ASSERT_EQ(slots.waiting(), 1u);

  run_until_answered(waiting);
  EXPECT_EQ(waiting.got, false);
  EXPECT_EQ(slots.waiting(), 0u);
  EXPECT_EQ(connection.count, 0u);
  EXPECT_TRUE(holder.slot);  // a run, once going, has no time limit here

  // The slot is not lost to the one that left: the next caller gets it.
  Caller& next = start(slots, 3);
  Caller& in_time = start(slots, 4, &connection);
  holder.slot.release();
  settle();
  EXPECT_EQ(granted_, (std::vector<int>{1, 3}));
  next.slot.release();
  settle();
  EXPECT_EQ(in_time.got, true);
  // Granted within its wait, it keeps the slot past the wait's end.
  loop_.restart();
  loop_.run_for(150ms);
  EXPECT_TRUE(in_time.slot);
  EXPECT_EQ(granted_, (std::vector<int>{1, 3, 4}));
}

TEST_F(RunSlotsTest, CallerCancelledBeforeAskingGetsNothingAndTakesNothing) {
  RunSlots& slots = this->slots(1);
  Caller& early = callers_.emplace_back();
  // Cancelled before it asks, by a caller that has asked for cancellations
  // not to throw: acquire must return at once with nothing.
  asio::co_spawn(
      loop_,
      [&]() -> asio::awaitable<void> {
        co_await asio::this_coro::throw_if_cancelled(false);
        early.cancel.emit(asio::cancellation_type::terminal);
        early.slot = co_await slots.acquire(nullptr);
        early.got = static_cast<bool>(early.slot);
      },
      asio::bind_cancellation_slot(early.cancel.slot(), asio::detached));
  settle();
  EXPECT_EQ(early.got, false);
  start(slots, 2);
  settle();
  EXPECT_EQ(granted_, (std::vector<int>{2}));
}

TEST_F(RunSlotsTest, SlotGrantedToACallerCancelledAtTheSameTimeGoesToTheNext) {
  RunSlots& slots = this->slots(1);
  Caller& holder = start(slots, 1);
  Caller& leaving = start(slots, 2);
  start(slots, 3);
  settle();

  // The grant is on its way to caller 2 when it is cancelled.
  holder.slot.release();
  leaving.cancel.emit(asio::cancellation_type::terminal);
  settle();
  EXPECT_EQ(leaving.got, false);
  EXPECT_EQ(granted_, (std::vector<int>{1, 3}));
  EXPECT_EQ(slots.waiting(), 0u);
}

TEST(RunSlotsAcrossLoops, ReleaseOnOneLoopWakesAWaiterOnAnother) {
  RunSlots slots(1, kRoomy);
  asio::io_context first;
  asio::io_context second;
  auto keep_second = asio::make_work_guard(second);
  std::thread second_thread([&] { second.run(); });

  RunSlot held;
  asio::co_spawn(
      first, [&]() -> asio::awaitable<void> { held = co_await slots.acquire(nullptr); },
      asio::detached);
  first.run();
  ASSERT_TRUE(held);

  std::promise<bool> woke;
  asio::co_spawn(
      second,
      [&]() -> asio::awaitable<void> {
        RunSlot slot = co_await slots.acquire(nullptr);
        woke.set_value(static_cast<bool>(slot));
      },
      asio::detached);
  while (slots.waiting() == 0) std::this_thread::yield();
  held.release();
  EXPECT_TRUE(woke.get_future().get());

  keep_second.reset();
  second_thread.join();
}

}  // namespace
