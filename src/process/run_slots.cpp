#include "process/run_slots.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <vector>

namespace process {

// A waiter sleeps on a timer that expires at the end of its longest wait; it
// is woken sooner by having the wait cancelled, either by the releasing side
// (after `granted` was set under the lock) or by its own coroutine's
// cancellation. Woken without `granted`, it leaves the line.
struct RunSlots::Waiter {
  Waiter(const asio::any_io_executor& executor, std::chrono::steady_clock::duration longest_wait)
      : timer(executor) {
    timer.expires_after(longest_wait);
  }
  asio::steady_timer timer;
  bool granted = false;  // guarded by the owner's mutex
};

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

asio::awaitable<RunSlot> RunSlots::acquire(http::WaitingOnConnection* connection) {
  // Checked before the first wait: a coroutine cancelled already would have
  // that wait throw instead of returning.
  auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) co_return RunSlot();

  // Only this loop touches the connection's count, so it is read unlocked.
  const bool connection_at_length =
      connection && connection->count >= bounds_.waiting_per_connection;
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, bounds_.longest_wait);
  enum class Outcome { granted, waits, turned_away } outcome;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      outcome = Outcome::turned_away;
    } else if (free_ > 0 && queue_.empty()) {
      --free_;
      outcome = Outcome::granted;
    } else if (connection_at_length || queue_.size() >= bounds_.waiting) {
      outcome = Outcome::turned_away;
    } else {
      queue_.push_back(waiter);
      outcome = Outcome::waits;
    }
  }
  if (outcome == Outcome::granted) co_return RunSlot(*this);
  if (outcome == Outcome::turned_away) co_return RunSlot();

  // Counted for exactly as long as it is in line: the coroutine resumes here
  // however the wait ends.
  if (connection) ++connection->count;
  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (connection) --connection->count;

  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    if (!waiter->granted) {
      // Cancelled, or out of time, while still in line.
      queue_.erase(std::find(queue_.begin(), queue_.end(), waiter));
      co_return RunSlot();
    }
    if (cancellation.cancelled() == asio::cancellation_type::none) co_return RunSlot(*this);
    // Granted and cancelled at once: the slot goes to the next in line.
    next = hand_on_locked();
  }
  wake(next);
  co_return RunSlot();
}

std::size_t RunSlots::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void RunSlots::stop_granting() {
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Woken without a grant, each leaves the line itself.
    woken.assign(queue_.begin(), queue_.end());
  }
  for (const auto& waiter : woken) wake(waiter);
}

std::shared_ptr<RunSlots::Waiter> RunSlots::hand_on_locked() noexcept {
  if (stopped_ || queue_.empty()) {
    ++free_;
    return nullptr;
  }
  std::shared_ptr<Waiter> next = std::move(queue_.front());
  queue_.pop_front();
  next->granted = true;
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
