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
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using http::WaitingOnConnection;
using process::NotRun;
using process::QueueBounds;
using process::RunSlot;
using process::RunSlots;
using process::RunTurn;
using namespace std::chrono_literals;

// A line no test here reaches the end of, in length or in time.
constexpr QueueBounds kRoomy{.waiting = 100, .waiting_per_connection = 100, .longest_wait = 1h};

// A caller that takes a slot and keeps it until told to let go. Which callers
// hold a slot, and in what order they got one, is read off `granted`.
struct Caller {
  int number = 0;
  std::optional<bool> got;  // set once acquire returned: whether a slot came
  RunSlot slot;
  std::optional<NotRun> not_run;  // why none came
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
          RunTurn turn = co_await slots.acquire(connection);
          caller.slot = std::move(turn.slot);
          caller.got = static_cast<bool>(caller.slot);
          if (caller.slot) {
            granted_.push_back(caller.number);
          } else {
            caller.not_run = turn.not_run;
          }
        },
        asio::bind_cancellation_slot(caller.cancel.slot(), asio::detached));
    return caller;
  }

  // A caller from the connection named by `name` (one letter a connection),
  // numbered in order of arrival from 1.
  Caller& start_from(RunSlots& slots, char name) {
    return start(slots, static_cast<int>(callers_.size()) + 1 - holders_, &connections_[name]);
  }

  // Takes the only slot for a caller numbered 0, so that all later callers
  // wait.
  Caller& hold_the_slot(RunSlots& slots) {
    ++holders_;
    return start(slots, 0);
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
  std::map<char, WaitingOnConnection> connections_;
  int holders_ = 0;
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
  EXPECT_EQ(waiting.not_run, NotRun::stopping);
  EXPECT_EQ(slots.waiting(), 0u);
  EXPECT_EQ(slots.waiting_from(&connection), 0u);
  EXPECT_TRUE(holder.slot);       // a run under way goes on
  EXPECT_TRUE(slots.any_held());  // and a stop waits for it

  Caller& late = start(slots, 3);
  settle();
  EXPECT_EQ(late.got, false);
  EXPECT_EQ(late.not_run, NotRun::stopping);
  holder.slot.release();
  EXPECT_FALSE(slots.any_held());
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
  ASSERT_EQ(slots.waiting_from(&connection), 1u);

  leaving.cancel.emit(asio::cancellation_type::terminal);
  settle();
  EXPECT_EQ(leaving.got, false);
  EXPECT_EQ(slots.waiting(), 1u);
  // Its place on its connection is free again.
  EXPECT_EQ(slots.waiting_from(&connection), 0u);
  Caller& next = start(slots, 4, &connection);
  settle();
  EXPECT_FALSE(next.got.has_value());

  holder.slot.release();
  settle();
  EXPECT_EQ(granted_, (std::vector<int>{1, 3}));
  run_everyone_in_turn();
  EXPECT_EQ(granted_, (std::vector<int>{1, 3, 4}));
}

// A line bounded in length, all told or per connection. The only slot is held
// by a caller from `holder`'s connection (its run counts against no length:
// only waiting does); callers arrive from connections named by letters, and
// those past a length are turned away at once. The holder's release frees a
// place, taken by the `later` arrivals as far as the bounds let them; then
// every one runs in turn. Numbers are the order of arrival, the holder 1.
struct BoundedLineCase {
  const char* name;
  QueueBounds bounds;
  char holder;
  std::string arrivals;
  std::vector<int> turned_away;
  std::map<char, std::size_t> waiting;  // per connection, once they arrived
  std::string later;
  std::vector<int> later_turned_away;
  std::map<char, std::size_t> waiting_after_release;  // before the later arrivals
  std::map<char, std::size_t> waiting_after_later;
  std::vector<int> granted;
};

class RunSlotsBoundedLine : public RunSlotsTest,
                            public ::testing::WithParamInterface<BoundedLineCase> {
 protected:
  std::vector<int> turned_away() const {
    std::vector<int> numbers;
    for (const Caller& caller : callers_) {
      if (caller.got == false) {
        EXPECT_EQ(caller.not_run, NotRun::busy) << caller.number;
        numbers.push_back(caller.number);
      }
    }
    return numbers;
  }

  std::size_t waiting_all_told() {
    std::size_t all = 0;
    for (auto& [name, connection] : connections_) all += slots_->waiting_from(&connection);
    return all;
  }

  void expect_waiting(const std::map<char, std::size_t>& waiting) {
    std::size_t all = 0;
    for (const auto& [name, count] : waiting) {
      EXPECT_EQ(slots_->waiting_from(&connections_[name]), count) << name;
      all += count;
    }
    EXPECT_EQ(slots_->waiting(), all);
  }
};

TEST_P(RunSlotsBoundedLine, PastALengthCallersAreTurnedAwayAtOnceUntilAPlaceFrees) {
  const BoundedLineCase& line = GetParam();
  RunSlots& slots = this->slots(1, line.bounds);
  Caller& holder = start_from(slots, line.holder);
  for (char name : line.arrivals) start_from(slots, name);
  settle();
  EXPECT_EQ(turned_away(), line.turned_away);
  expect_waiting(line.waiting);

  holder.slot.release();
  settle();
  expect_waiting(line.waiting_after_release);
  const std::size_t before_later = callers_.size();
  for (char name : line.later) start_from(slots, name);
  settle();
  std::vector<int> all_turned_away = line.turned_away;
  all_turned_away.insert(all_turned_away.end(), line.later_turned_away.begin(),
                         line.later_turned_away.end());
  EXPECT_EQ(turned_away(), all_turned_away);
  expect_waiting(line.waiting_after_later);
  // The later arrivals not turned away wait.
  for (auto caller = std::next(callers_.begin(), static_cast<std::ptrdiff_t>(before_later));
       caller != callers_.end(); ++caller) {
    if (caller->got != false) {
      EXPECT_FALSE(caller->got.has_value()) << caller->number;
    }
  }

  run_everyone_in_turn();
  EXPECT_EQ(granted_, line.granted);
  EXPECT_EQ(waiting_all_told(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Line, RunSlotsBoundedLine,
    ::testing::Values(
        // Two connections, neither near its own length: the line all told is full.
        BoundedLineCase{"AllTold",
                        {.waiting = 2, .waiting_per_connection = 100, .longest_wait = 1h},
                        'A',
                        "ABB",
                        {4},
                        {{'A', 1}, {'B', 1}},
                        "B",
                        {},
                        {{'A', 0}, {'B', 1}},
                        {{'A', 0}, {'B', 2}},
                        {1, 2, 3, 5}},
        // One connection's waiters are bounded and other connections still wait; turns go
        // round the connections, so once A has had one, B's is next.
        BoundedLineCase{"OneConnectionsShare",
                        {.waiting = 100, .waiting_per_connection = 2, .longest_wait = 1h},
                        'A',
                        "AAAB",
                        {4},
                        {{'A', 2}, {'B', 1}},
                        "AA",
                        {7},
                        {{'A', 1}, {'B', 1}},
                        {{'A', 2}, {'B', 1}},
                        {1, 2, 5, 3, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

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
  EXPECT_EQ(waiting.not_run, NotRun::busy);
  EXPECT_EQ(slots.waiting(), 0u);
  EXPECT_EQ(slots.waiting_from(&connection), 0u);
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
        early.slot = (co_await slots.acquire(nullptr)).slot;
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

// Callers arrive from connections named by letters while the only slot is
// held; then every one runs in turn. Numbers are the order of arrival.
struct TurnCase {
  const char* name;
  std::string arrivals;
  std::vector<int> granted;
};

class RunSlotsTurns : public RunSlotsTest, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(RunSlotsTurns, FreedSlotsGoRoundTheConnections) {
  RunSlots& slots = this->slots(1);
  hold_the_slot(slots);
  for (char name : GetParam().arrivals) start_from(slots, name);
  settle();
  run_everyone_in_turn();
  granted_.erase(granted_.begin());  // the holder's
  EXPECT_EQ(granted_, GetParam().granted);
}

INSTANTIATE_TEST_SUITE_P(
    Line, RunSlotsTurns,
    ::testing::Values(
        // A connection holding many places waits behind one with one.
        TurnCase{"OneWaiterRunsAfterTheFirstOfMany", "AAAAB", {1, 5, 2, 3, 4}},
        TurnCase{"ThreeConnectionsTakeTurns", "AAABBC", {1, 4, 6, 2, 5, 3}},
        TurnCase{"EachConnectionKeepsItsOwnOrder", "ABAB", {1, 2, 3, 4}},
        TurnCase{"ALateConnectionGoesBeforeTheSecondsOfOthers", "ABBBC", {1, 2, 5, 3, 4}},
        TurnCase{"OneConnectionAloneIsServedInOrder", "AAA", {1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

// The line is full (its length all told is the arrivals') when a newcomer
// comes: either it takes the place of the newest waiter of the connection
// holding most, or, its own connection holding as many, it is turned away.
struct FullLineCase {
  const char* name;
  std::string arrivals;
  char newcomer;
  int turned_away;  // the caller answered busy at once
  std::vector<int> granted;
};

class RunSlotsFullLine : public RunSlotsTest, public ::testing::WithParamInterface<FullLineCase> {};

TEST_P(RunSlotsFullLine, NewcomerHoldingFewerTakesThePlaceOfTheLongestsNewest) {
  const FullLineCase& line = GetParam();
  RunSlots& slots = this->slots(
      1, {.waiting = line.arrivals.size(), .waiting_per_connection = 100, .longest_wait = 1h});
  hold_the_slot(slots);
  for (char name : line.arrivals) start_from(slots, name);
  settle();
  start_from(slots, line.newcomer);
  settle();

  std::vector<int> answered;
  for (const Caller& caller : callers_) {
    if (caller.got == false) {
      answered.push_back(caller.number);
      EXPECT_EQ(caller.not_run, NotRun::busy);
    }
  }
  EXPECT_EQ(answered, std::vector<int>{line.turned_away});
  EXPECT_EQ(slots.waiting(), line.arrivals.size());

  run_everyone_in_turn();
  granted_.erase(granted_.begin());
  EXPECT_EQ(granted_, line.granted);
  EXPECT_EQ(slots.waiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Line, RunSlotsFullLine,
    ::testing::Values(
        FullLineCase{"NewcomerWithNoneDisplacesTheLongestsNewest", "AAB", 'C', 2, {1, 3, 4}},
        FullLineCase{"OfSeveralTheLongestLosesItsNewest", "ABBB", 'C', 4, {1, 2, 5, 3}},
        FullLineCase{"NewcomerHoldingFewerButSomeDisplaces", "AAAB", 'B', 3, {1, 4, 2, 5}},
        // Of two as long, the one that joined the line last.
        FullLineCase{"OfLinesAsLongTheLastFormedLoses", "AABB", 'C', 4, {1, 3, 5, 2}},
        FullLineCase{"NoDisplacementWhenItsConnectionHoldsTheMost", "AAB", 'A', 4, {1, 3, 2}},
        FullLineCase{"NoDisplacementWhenItsConnectionHoldsAsMany", "AB", 'A', 3, {1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunSlotsTest, AConnectionWhoseWaitersAllLeftComesBackAtTheEndOfTheRound) {
  RunSlots& slots = this->slots(1);
  hold_the_slot(slots);
  start_from(slots, 'A');
  start_from(slots, 'A');
  Caller& leaving = start_from(slots, 'B');
  start_from(slots, 'C');
  settle();
  leaving.cancel.emit(asio::cancellation_type::terminal);
  settle();
  EXPECT_EQ(leaving.got, false);
  EXPECT_EQ(slots.waiting_from(&connections_['B']), 0u);
  start_from(slots, 'B');
  settle();

  run_everyone_in_turn();
  EXPECT_EQ(granted_, (std::vector<int>{0, 1, 4, 5, 2}));
}

TEST_F(RunSlotsTest, ADisplacedWaitersConnectionHasItsPlaceBack) {
  RunSlots& slots = this->slots(1, {.waiting = 2, .waiting_per_connection = 2, .longest_wait = 1h});
  hold_the_slot(slots);
  start_from(slots, 'A');
  Caller& displaced = start_from(slots, 'A');
  settle();
  ASSERT_EQ(slots.waiting_from(&connections_['A']), 2u);
  start_from(slots, 'B');
  settle();
  EXPECT_EQ(displaced.got, false);
  EXPECT_EQ(slots.waiting_from(&connections_['A']), 1u);
  EXPECT_EQ(slots.waiting_from(&connections_['B']), 1u);
  // Below its share again, A may wait, but the line is full and holds no
  // connection longer than A's: turned away.
  Caller& again = start_from(slots, 'A');
  settle();
  EXPECT_EQ(again.got, false);
  run_everyone_in_turn();
  EXPECT_EQ(granted_, (std::vector<int>{0, 1, 3}));
}

// The only slot held on one loop, while a second loop runs on a thread of its
// own: what the first does must reach a waiter on the second there.
class RunSlotsAcrossLoops : public ::testing::Test {
 protected:
  explicit RunSlotsAcrossLoops(QueueBounds bounds = kRoomy) : slots_(1, bounds) {}

  void SetUp() override {
    second_thread_ = std::thread([this] { second_.run(); });
    asio::co_spawn(
        first_,
        [this]() -> asio::awaitable<void> { held_ = (co_await slots_.acquire(nullptr)).slot; },
        asio::detached);
    first_.run();
    ASSERT_TRUE(held_);
  }

  void TearDown() override {
    keep_second_.reset();
    second_thread_.join();
  }

  // Runs what is ready on the first loop.
  void settle_first() {
    first_.restart();
    first_.poll();
  }

  void wait_until_someone_waits() {
    while (slots_.waiting() == 0) std::this_thread::yield();
  }

  RunSlots slots_;
  asio::io_context first_;
  asio::io_context second_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_second_ =
      asio::make_work_guard(second_);
  std::thread second_thread_;
  RunSlot held_;
};

TEST_F(RunSlotsAcrossLoops, ReleaseOnOneLoopWakesAWaiterOnAnother) {
  std::promise<bool> woke;
  asio::co_spawn(
      second_,
      [&]() -> asio::awaitable<void> {
        RunSlot slot = (co_await slots_.acquire(nullptr)).slot;
        woke.set_value(static_cast<bool>(slot));
      },
      asio::detached);
  wait_until_someone_waits();
  held_.release();
  EXPECT_TRUE(woke.get_future().get());
}

class RunSlotsAcrossLoopsShortLine : public RunSlotsAcrossLoops {
 protected:
  RunSlotsAcrossLoopsShortLine()
      : RunSlotsAcrossLoops({.waiting = 1, .waiting_per_connection = 16, .longest_wait = 1h}) {}
};

TEST_F(RunSlotsAcrossLoopsShortLine, ADisplacedWaiterOnAnotherLoopIsAnsweredThere) {
  WaitingOnConnection heavy;
  WaitingOnConnection newcomer;
  std::promise<std::optional<NotRun>> displaced;
  asio::co_spawn(
      second_,
      [&]() -> asio::awaitable<void> {
        RunTurn turn = co_await slots_.acquire(&heavy);
        displaced.set_value(turn.slot ? std::nullopt : std::optional(turn.not_run));
      },
      asio::detached);
  wait_until_someone_waits();

  RunSlot taken;
  asio::co_spawn(
      first_, [&]() -> asio::awaitable<void> { taken = (co_await slots_.acquire(&newcomer)).slot; },
      asio::detached);
  settle_first();
  EXPECT_EQ(displaced.get_future().get(), NotRun::busy);
  EXPECT_EQ(slots_.waiting_from(&newcomer), 1u);

  held_.release();
  settle_first();
  EXPECT_TRUE(taken);
}

}  // namespace
