#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/intrusive/list.hpp>
#include <cstddef>
#include <optional>

#include "http/byte_budget.hpp"
#include "http/held_request_bytes.hpp"

namespace net {

namespace asio = boost::asio;

class StalledAnswers;

struct AnswerHookTag;
using AnswerHook = boost::intrusive::list_base_hook<boost::intrusive::tag<AnswerHookTag>>;

// One connection's answers not yet taken by its client, and its place in
// its loop's list while they are more than the allowance
// (bounds::kUnsentAllowance); what a stalled one holds is drawn from the
// server's budget of bounds::kStalledAnswerBudget. Touched only on that
// loop's thread.
class AnswerBacklog : public AnswerHook {
 public:
  AnswerBacklog(StalledAnswers& loop, http::ByteBudget& budget);
  AnswerBacklog(const AnswerBacklog&) = delete;
  AnswerBacklog& operator=(const AnswerBacklog&) = delete;

  // As http::ConnectionActivity::answer_bytes.
  void report(std::size_t held, std::size_t sent, bool writing_answer);

  std::size_t drawn() const { return draw_.bytes(); }
  // Whether an answer is still held here, or being written.
  bool holds_answer() const { return held_ > 0 || writing_answer_; }

 protected:
  ~AnswerBacklog();

 private:
  friend class StalledAnswers;
  // Ends the connection at once, by whatever it is waiting on failing; it
  // goes on to close the usual way, and gives its draw back when it is gone.
  virtual void close_for_stall() = 0;
  // What the system holds of the connection's bytes for the peer to
  // acknowledge, if it tells.
  virtual std::optional<std::size_t> unacknowledged_bytes() const = 0;
  bool made_progress();

  StalledAnswers& loop_;
  std::size_t held_ = 0;
  std::size_t sent_since_sweep_ = 0;
  bool writing_answer_ = false;
  // At the last look, while answer bytes were being written.
  std::optional<std::size_t> unacknowledged_;
  unsigned sweeps_without_progress_ = 0;
  bool closing_ = false;
  // Drawn only once stalled, for all it holds beyond the allowance.
  http::HeldDraw draw_;
};

// The connections of one event loop holding more than the allowance of
// unsent answers. While there are any, a sweep runs every
// bounds::kAnswerSweepInterval: a connection that made progress gives its draw
// back; one stalled draws for what it holds, and is closed when the budget
// has not that much left. No timer runs while no connection holds answers.
class StalledAnswers {
 public:
  explicit StalledAnswers(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  StalledAnswers(const StalledAnswers&) = delete;
  StalledAnswers& operator=(const StalledAnswers&) = delete;
  ~StalledAnswers();

  // One look at every connection in the list; the timer calls it.
  void sweep();

  std::size_t watched() const { return list_.size(); }

 private:
  friend class AnswerBacklog;
  void watch(AnswerBacklog& connection);
  void unwatch(AnswerBacklog& connection);
  asio::awaitable<void> sweep_while_watched();

  using List = boost::intrusive::list<AnswerBacklog, boost::intrusive::base_hook<AnswerHook>>;
  asio::any_io_executor executor_;
  List list_;
  bool sweeping_ = false;
};

}  // namespace net
