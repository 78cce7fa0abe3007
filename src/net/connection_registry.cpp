#include "net/connection_registry.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/send_queue.hpp"

namespace net {

ConnectionRegistry::ConnectionRegistry(std::vector<asio::any_io_executor> loops,
                                       asio::any_io_executor accept_executor, std::size_t cap)
    : accept_executor_(std::move(accept_executor)), cap_(cap) {
  for (auto& executor : loops)
    loops_.push_back(Loop{executor, std::make_unique<LoopConnections>(),
                          std::make_unique<StalledAnswers>(executor)});
}

asio::awaitable<void> ConnectionRegistry::make_room() {
  asio::steady_timer wakeup(accept_executor_);
  wakeup_ = &wakeup;
  ++calls_;
  // Finishes before this call went unheard: only a round of its own may
  // find every connection busy.
  all_busy_after_.reset();
  for (;;) {
    // Said before the count is read, and read again by a connection after
    // it has ended: one of the two sees the other, so no end goes unheard.
    waiting_.store(closes_in_flight_ > 0 ? for_an_end : for_an_end_or_a_finish);
    if (live_.load() < cap_) break;
    const bool all_busy = all_busy_after_ && *all_busy_after_ == finishes_heard_;
    if (!round_in_flight_ && closes_in_flight_ <= 0 && !all_busy) start_round();
    wakeup.expires_at(asio::steady_timer::time_point::max());
    co_await wakeup.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  wakeup_ = nullptr;
  waiting_.store(not_waiting);
}

asio::awaitable<bool> ConnectionRegistry::any_handler_running() {
  for (auto& each : loops_) {
    LoopConnections& connections = *each.connections;
    auto ask = [&connections]() -> asio::awaitable<bool> { co_return connections.any_busy(); };
    if (co_await asio::co_spawn(each.executor, ask, asio::use_awaitable)) co_return true;
  }
  co_return false;
}

asio::awaitable<void> ConnectionRegistry::wind_down_connections() {
  for (auto& each : loops_) {
    LoopConnections& connections = *each.connections;
    auto close = [&connections]() -> asio::awaitable<void> {
      connections.wind_down();
      co_return;
    };
    co_await asio::co_spawn(each.executor, close, asio::use_awaitable);
  }
}

// The round visits every loop once, each loop first in turn, for the
// connection that has waited longest on any of them; then that connection's
// loop closes its oldest, which by then may be another one. Only each loop
// itself reads its own list.
void ConnectionRegistry::start_round() {
  round_in_flight_ = true;
  round_started_after_ = finishes_heard_;
  Round round;
  round.call = calls_;
  round.loop = next_round_start_;
  next_round_start_ = (next_round_start_ + 1) % loops_.size();
  asio::post(loops_[round.loop].executor, [this, round] { visit(round); });
}

void ConnectionRegistry::visit(Round round) {
  if (const TrackedConnection* oldest = loop(round.loop).least_recently_active();
      oldest && (!round.best_loop || oldest->last_active() < round.best_active)) {
    round.best_loop = round.loop;
    round.best_active = oldest->last_active();
  }
  if (++round.visited < loops_.size()) {
    round.loop = (round.loop + 1) % loops_.size();
    asio::post(loops_[round.loop].executor, [this, round] { visit(round); });
  } else if (!round.best_loop) {
    report(Outcome::none_waiting, round.call);
  } else if (*round.best_loop == round.loop) {
    close_on(round.loop, round.call);
  } else {
    asio::post(loops_[*round.best_loop].executor,
               [this, at = *round.best_loop, call = round.call] { close_on(at, call); });
  }
}

void ConnectionRegistry::close_on(std::size_t loop_index, std::uint64_t call) {
  report(
      loop(loop_index).close_least_recently_active() ? Outcome::closed : Outcome::chosen_one_busy,
      call);
}

void ConnectionRegistry::report(Outcome outcome, std::uint64_t call) {
  asio::post(accept_executor_, [this, outcome, call] {
    round_in_flight_ = false;
    if (outcome == Outcome::closed) ++closes_in_flight_;
    if (outcome == Outcome::none_waiting && call == calls_ && wakeup_)
      all_busy_after_ = round_started_after_;
    if (wakeup_) wakeup_->cancel();
  });
}

void ConnectionRegistry::connection_ended(bool was_closed_for_room) {
  live_.fetch_sub(1);
  if (was_closed_for_room) {
    // Rare (only at the cap), and always heard: the count of closes in
    // flight must come back down whoever waits.
    waiting_.store(not_waiting);
    asio::post(accept_executor_, [this] {
      --closes_in_flight_;
      if (wakeup_) wakeup_->cancel();
    });
    return;
  }
  if (waiting_.load() != not_waiting && waiting_.exchange(not_waiting) != not_waiting) {
    asio::post(accept_executor_, [this] {
      if (wakeup_) wakeup_->cancel();
    });
  }
}

void ConnectionRegistry::handler_finished() {
  // One relaxed load on every request; the rest only at the cap.
  if (waiting_.load(std::memory_order_relaxed) != for_an_end_or_a_finish) return;
  if (waiting_.exchange(not_waiting) == not_waiting) return;
  asio::post(accept_executor_, [this] {
    ++finishes_heard_;
    if (wakeup_) wakeup_->cancel();
  });
}

RegisteredConnection::RegisteredConnection(ConnectionRegistry& registry, std::size_t loop_index)
    : registry_(registry), loop_(registry.loop(loop_index)) {
  loop_.track(*this, Clock::now());
}

RegisteredConnection::~RegisteredConnection() {
  const bool was_closed_for_room = closing_for_room();
  loop_.untrack(*this);
  registry_.connection_ended(was_closed_for_room);
}

bool RegisteredConnection::handler_started() {
  return loop_.handler_started(*this);
}

void RegisteredConnection::handler_finished() {
  loop_.handler_finished(*this, Clock::now());
  registry_.handler_finished();
}

// Whatever the connection awaits fails at once, and what it starts next
// finds the socket shut: its usual close path runs, with nothing to linger
// for.
void ConnectionEntry::close_for_room() {
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.cancel(ignored);
}

ConnectionEntry::ConnectionEntry(ConnectionRegistry& registry, std::size_t loop_index,
                                 asio::ip::tcp::socket& socket)
    : RegisteredConnection(registry, loop_index),
      AnswerBacklog(registry.answers(loop_index), registry.stalled_answer_budget()),
      socket_(socket) {}

std::optional<std::size_t> ConnectionEntry::unacknowledged_bytes() const {
  return platform::unacknowledged_bytes(socket_.native_handle());
}

}  // namespace net
