#include "process/run_slots.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <vector>

namespace process {

// A waiter sleeps on a timer that expires at the end of its longest wait; it
// is woken sooner by having the wait cancelled, either by another caller
// (after `state` was set under the lock: granted, or turned away) or by its
// own coroutine's cancellation. Woken still waiting, it leaves the line.
struct RunSlots::Waiter {
  Waiter(const asio::any_io_executor& executor, std::chrono::steady_clock::duration longest_wait)
      : timer(executor) {
    timer.expires_after(longest_wait);
  }
  asio::steady_timer timer;
  // The rest is guarded by the owner's mutex.
  enum class State { waiting, granted, turned_away } state = State::waiting;
  NotRun not_run = NotRun::busy;
  // While waiting: its connection's line, and its place there.
  ConnectionLine* line = nullptr;
  std::list<std::shared_ptr<Waiter>>::iterator place;
};

// One connection's waiters, oldest first, for as long as it has any.
struct RunSlots::ConnectionLine {
  const http::WaitingOnConnection* connection = nullptr;
  std::uint64_t formed = 0;
  std::list<std::shared_ptr<Waiter>> waiters;
  std::list<ConnectionLine*>::iterator turn;
};

bool RunSlots::LongerLine::operator()(const ConnectionLine* a,
                                      const ConnectionLine* b) const noexcept {
  if (a->waiters.size() != b->waiters.size()) return a->waiters.size() > b->waiters.size();
  return a->formed > b->formed;
}

RunSlots::RunSlots(std::size_t count, const QueueBounds& bounds)
    : bounds_(bounds), count_(count), free_(count) {}
RunSlots::~RunSlots() = default;

RunSlot::RunSlot(RunSlot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

RunSlot& RunSlot::operator=(RunSlot&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void RunSlot::release() noexcept {
  if (RunSlots* owner = std::exchange(owner_, nullptr)) owner->release();
}

asio::awaitable<RunTurn> RunSlots::acquire(http::WaitingOnConnection* connection) {
  // Checked before the first wait: a coroutine cancelled already would have
  // that wait throw instead of returning. Its client is gone: the reason is
  // read by nobody.
  auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) co_return RunTurn{};

  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, bounds_.longest_wait);
  std::shared_ptr<Waiter> displaced;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) co_return RunTurn{RunSlot(), NotRun::stopping};
    if (free_ > 0 && round_.empty()) {
      --free_;
      co_return RunTurn{RunSlot(*this), NotRun::busy};
    }
    const std::size_t holding = waiting_from_locked(connection);
    if (connection && holding >= bounds_.waiting_per_connection) co_return RunTurn{};
    if (waiting_ >= bounds_.waiting) {
      // The full line makes room for a connection holding fewer places than
      // the one holding most, at the cost of that one's latest comer.
      if (by_length_.empty()) co_return RunTurn{};
      ConnectionLine& longest = **by_length_.begin();
      if (holding >= longest.waiters.size()) co_return RunTurn{};
      displaced = longest.waiters.back();
      leave_locked(*displaced);
      displaced->state = Waiter::State::turned_away;
      displaced->not_run = NotRun::busy;
    }
    join_locked(waiter, connection);
  }
  wake(displaced);

  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));

  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    switch (waiter->state) {
      case Waiter::State::waiting:
        // Cancelled, or out of time, while still in line.
        leave_locked(*waiter);
        co_return RunTurn{};
      case Waiter::State::turned_away:
        co_return RunTurn{RunSlot(), waiter->not_run};
      case Waiter::State::granted:
        if (cancellation.cancelled() == asio::cancellation_type::none)
          co_return RunTurn{RunSlot(*this), NotRun::busy};
        // Granted and cancelled at once: the slot goes to the next in turn.
        next = hand_on_locked();
        break;
    }
  }
  wake(next);
  co_return RunTurn{};
}

std::size_t RunSlots::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t RunSlots::waiting_from(const http::WaitingOnConnection* connection) const {
  std::lock_guard lock(mutex_);
  return waiting_from_locked(connection);
}

std::size_t RunSlots::waiting_from_locked(const http::WaitingOnConnection* connection) const {
  auto found = lines_.find(connection);
  return found == lines_.end() ? 0 : found->second->waiters.size();
}

bool RunSlots::any_held() const {
  std::lock_guard lock(mutex_);
  return free_ < count_;
}

void RunSlots::stop_granting() {
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    woken.reserve(waiting_);
    for (ConnectionLine* line : round_) {
      for (std::shared_ptr<Waiter>& waiter : line->waiters) {
        waiter->state = Waiter::State::turned_away;
        waiter->not_run = NotRun::stopping;
        waiter->line = nullptr;
        woken.push_back(std::move(waiter));
      }
    }
    by_length_.clear();
    round_.clear();
    lines_.clear();
    waiting_ = 0;
  }
  for (const auto& waiter : woken) wake(waiter);
}

// A connection new to the line takes its turn after every other's.
void RunSlots::join_locked(const std::shared_ptr<Waiter>& waiter,
                           const http::WaitingOnConnection* connection) {
  auto [found, formed] = lines_.try_emplace(connection);
  if (formed) found->second = std::make_unique<ConnectionLine>();
  ConnectionLine& line = *found->second;
  if (formed) {
    line.connection = connection;
    line.formed = ++lines_formed_;
    line.turn = round_.insert(round_.end(), &line);
  } else {
    // Its key in the order is about to change.
    by_length_.erase(&line);
  }
  waiter->place = line.waiters.insert(line.waiters.end(), waiter);
  waiter->line = &line;
  by_length_.insert(&line);
  ++waiting_;
}

void RunSlots::leave_locked(Waiter& waiter) noexcept {
  ConnectionLine& line = *std::exchange(waiter.line, nullptr);
  by_length_.erase(&line);
  line.waiters.erase(waiter.place);
  --waiting_;
  if (line.waiters.empty()) {
    round_.erase(line.turn);
    lines_.erase(line.connection);
  } else {
    by_length_.insert(&line);
  }
}

std::shared_ptr<RunSlots::Waiter> RunSlots::hand_on_locked() noexcept {
  if (stopped_ || round_.empty()) {
    ++free_;
    return nullptr;
  }
  ConnectionLine& line = *round_.front();
  // Its next waiter, if it has one, waits for every other connection's turn.
  round_.splice(round_.end(), round_, round_.begin());
  std::shared_ptr<Waiter> next = line.waiters.front();
  leave_locked(*next);
  next->state = Waiter::State::granted;
  return next;
}

void RunSlots::release() noexcept {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    next = hand_on_locked();
  }
  wake(next);
}

// The timer belongs to the waiter's own loop, which may be another thread's;
// it is cancelled there.
void RunSlots::wake(const std::shared_ptr<Waiter>& waiter) noexcept {
  if (!waiter) return;
  asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
}

}  // namespace process
