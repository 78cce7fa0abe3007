#include "net/stalled_answers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server_bounds.hpp"

namespace net {

AnswerBacklog::AnswerBacklog(StalledAnswers& loop, http::ByteBudget& budget)
    : loop_(loop), draw_(budget) {}

AnswerBacklog::~AnswerBacklog() {
  if (is_linked()) loop_.unwatch(*this);
}

void AnswerBacklog::report(std::size_t held, std::size_t sent, bool writing_answer) {
  held_ = held;
  sent_since_sweep_ += sent;
  writing_answer_ = writing_answer;
  if (closing_) return;
  if (held > bounds::kUnsentAllowance) {
    if (!is_linked()) loop_.watch(*this);
    return;
  }
  if (!is_linked()) return;
  loop_.unwatch(*this);
  draw_.release();
  sent_since_sweep_ = 0;
  sweeps_without_progress_ = 0;
  unacknowledged_.reset();
}

bool AnswerBacklog::made_progress() {
  bool progressed = sent_since_sweep_ >= bounds::kMinimumProgress;
  sent_since_sweep_ = 0;
  const std::optional<std::size_t> before = unacknowledged_;
  unacknowledged_ = writing_answer_ ? unacknowledged_bytes() : std::nullopt;
  if (before && unacknowledged_ && *unacknowledged_ + bounds::kMinimumProgress <= *before)
    progressed = true;
  return progressed;
}

StalledAnswers::~StalledAnswers() {
  // Connections outliving their loop's list (at shutdown) must not point
  // into it.
  list_.clear();
}

void StalledAnswers::watch(AnswerBacklog& connection) {
  connection.sent_since_sweep_ = 0;
  connection.sweeps_without_progress_ = 0;
  connection.unacknowledged_.reset();
  list_.push_back(connection);
  if (sweeping_) return;
  sweeping_ = true;
  asio::co_spawn(executor_, sweep_while_watched(), asio::detached);
}

void StalledAnswers::unwatch(AnswerBacklog& connection) {
  list_.erase(list_.iterator_to(connection));
}

asio::awaitable<void> StalledAnswers::sweep_while_watched() {
  // In this coroutine's frame, not a member: the frame goes with the loop's
  // context, which this list outlives.
  asio::steady_timer timer(executor_);
  while (!list_.empty()) {
    timer.expires_after(bounds::kAnswerSweepInterval);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    sweep();
  }
  sweeping_ = false;
}

void StalledAnswers::sweep() {
  for (auto it = list_.begin(); it != list_.end();) {
    AnswerBacklog& connection = *it++;
    if (connection.made_progress()) {
      connection.sweeps_without_progress_ = 0;
      connection.draw_.release();
      continue;
    }
    if (++connection.sweeps_without_progress_ < bounds::kSweepsWithoutProgress) continue;
    if (connection.draw_.resize_beyond(connection.held_, bounds::kUnsentAllowance)) continue;
    // Out of the list while it closes, its draw kept until it is gone: what
    // it holds is not handed to another before it has been freed.
    list_.erase(list_.iterator_to(connection));
    connection.closing_ = true;
    connection.close_for_stall();
  }
}

}  // namespace net
