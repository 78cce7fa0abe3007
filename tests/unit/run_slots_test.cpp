#include "process/run_slots.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <future>
#include <list>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using process::RunSlot;
using process::RunSlots;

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
  RunSlots& slots(std::size_t count) { return slots_.emplace(count); }

  Caller& start(RunSlots& slots, int number) {
    Caller& caller = callers_.emplace_back();
    caller.number = number;
    asio::co_spawn(
        loop_,
        [&]() -> asio::awaitable<void> {
          caller.slot = co_await slots.acquire();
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

TEST_F(RunSlotsTest, CancelledWaiterLeavesTheQueueWithoutASlot) {
  RunSlots& slots = this->slots(1);
  Caller& holder = start(slots, 1);
  Caller& leaving = start(slots, 2);
  start(slots, 3);
  settle();
  ASSERT_EQ(slots.waiting(), 2u);

  leaving.cancel.emit(asio::cancellation_type::terminal);
  settle();
  EXPECT_EQ(leaving.got, false);
  EXPECT_EQ(slots.waiting(), 1u);

  holder.slot.release();
  settle();
  EXPECT_EQ(granted_, (std::vector<int>{1, 3}));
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
        early.slot = co_await slots.acquire();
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
  RunSlots slots(1);
  asio::io_context first;
  asio::io_context second;
  auto keep_second = asio::make_work_guard(second);
  std::thread second_thread([&] { second.run(); });

  RunSlot held;
  asio::co_spawn(
      first, [&]() -> asio::awaitable<void> { held = co_await slots.acquire(); }, asio::detached);
  first.run();
  ASSERT_TRUE(held);

  std::promise<bool> woke;
  asio::co_spawn(
      second,
      [&]() -> asio::awaitable<void> {
        RunSlot slot = co_await slots.acquire();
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
