#include "service/print_keys.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <utility>

namespace service {

// A waiter sleeps on a timer that never expires by itself; the run's end
// wakes it by having the wait cancelled on the waiter's own loop, after
// `woken` was set under the lock, and so does its own coroutine's
// cancellation, without it.
struct PrintKeys::Waiter {
  explicit Waiter(const asio::any_io_executor& executor) : timer(executor) {
    timer.expires_at(std::chrono::steady_clock::time_point::max());
  }
  asio::steady_timer timer;
  // Guarded by the owner's mutex.
  bool woken = false;
  // The run's answer; null when the run was let go before the utility
  // started, and the key is free to be claimed again.
  std::shared_ptr<const std::string> answer;
};

PrintRun::PrintRun(PrintRun&& other) noexcept
    : keys_(std::exchange(other.keys_, nullptr)), key_(std::move(other.key_)) {}

PrintRun& PrintRun::operator=(PrintRun&& other) noexcept {
  if (this != &other) {
    abandon();
    keys_ = std::exchange(other.keys_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

void PrintRun::finish(std::string answer) noexcept {
  if (PrintKeys* keys = std::exchange(keys_, nullptr)) keys->finish(key_, std::move(answer));
}

void PrintRun::abandon() noexcept {
  if (PrintKeys* keys = std::exchange(keys_, nullptr)) keys->abandon(key_);
}

asio::awaitable<PrintTurn> PrintKeys::take(std::string key, PrintFingerprint fingerprint,
                                           std::string owner) {
  // Checked before each wait: a coroutine cancelled already would have the
  // wait throw instead of returning.
  auto cancellation = co_await asio::this_coro::cancellation_state;
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return PrintTurn{};
    PrintTurn turn;
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      auto claimed = table_.claim(key, fingerprint, owner, std::chrono::steady_clock::now());
      switch (claimed.claim) {
        case PrintKeyTable::Claim::runs:
          turn.kind = PrintTurn::Kind::run;
          break;
        case PrintKeyTable::Claim::joins:
          waiter = std::make_shared<Waiter>(executor);
          waiting_[key].push_back(waiter);
          break;
        case PrintKeyTable::Claim::replays:
          turn.kind = PrintTurn::Kind::answered;
          turn.answer = std::move(claimed.answer);
          break;
        case PrintKeyTable::Claim::not_kept:
          turn.kind = PrintTurn::Kind::refused;
          turn.reason = "answer_not_kept";
          break;
        case PrintKeyTable::Claim::conflict:
          turn.kind = PrintTurn::Kind::refused;
          turn.reason = "print_key_conflict";
          break;
        case PrintKeyTable::Claim::full:
          turn.kind = PrintTurn::Kind::refused;
          turn.reason = "busy";
          break;
      }
    }
    if (turn.kind == PrintTurn::Kind::run) turn.run = PrintRun(*this, key);
    if (turn.kind != PrintTurn::Kind::gone) co_return turn;

    co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    std::lock_guard lock(mutex_);
    if (!waiter->woken) {
      // Its client left: it leaves the key's waiters.
      if (auto place = waiting_.find(key); place != waiting_.end()) {
        std::erase(place->second, waiter);
        if (place->second.empty()) waiting_.erase(place);
      }
      co_return PrintTurn{};
    }
    if (waiter->answer) {
      turn.kind = PrintTurn::Kind::answered;
      turn.answer = *waiter->answer;
      co_return turn;
    }
    // The run was let go before the utility started: the key is claimed
    // afresh, by this request or by another of its waiters it then joins.
  }
}

void PrintKeys::finish(const std::string& key, std::string answer) noexcept {
  auto shared = std::make_shared<const std::string>(answer);
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    table_.finish(key, std::move(answer), std::chrono::steady_clock::now());
    woken = take_waiters_locked(key);
    for (const auto& waiter : woken) waiter->answer = shared;
  }
  for (const auto& waiter : woken) wake(waiter);
}

void PrintKeys::abandon(const std::string& key) noexcept {
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    table_.abandon(key);
    woken = take_waiters_locked(key);
  }
  for (const auto& waiter : woken) wake(waiter);
}

std::vector<std::shared_ptr<PrintKeys::Waiter>> PrintKeys::take_waiters_locked(
    const std::string& key) {
  std::vector<std::shared_ptr<Waiter>> woken;
  if (auto place = waiting_.find(key); place != waiting_.end()) {
    woken = std::move(place->second);
    waiting_.erase(place);
  }
  for (const auto& waiter : woken) waiter->woken = true;
  return woken;
}

// The timer belongs to the waiter's own loop, which may be another thread's;
// it is cancelled there.
void PrintKeys::wake(const std::shared_ptr<Waiter>& waiter) noexcept {
  asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
}

}  // namespace service
