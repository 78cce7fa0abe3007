#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "http/connection_activity.hpp"
#include "net/loop_connections.hpp"
#include "net/stalled_answers.hpp"
#include "server_bounds.hpp"

namespace net {

namespace asio = boost::asio;

// Every live connection of the server, held to a cap. Each event loop keeps
// its own connections in order (LoopConnections, touched only on its own
// thread) and the live count is an atomic, so nothing on the request path
// takes a lock. Only at the cap does the accept loop, on its own executor,
// ask the loops to close the connection that has waited longest for its
// client; below it nothing is walked, closed or allocated. It also owns the
// server's budget of answers held for clients that stopped reading, which
// its connections draw on.
class ConnectionRegistry {
 public:
  // `loops` are the executors connections live on, by index;
  // `accept_executor` is the accept loop's.
  ConnectionRegistry(std::vector<asio::any_io_executor> loops,
                     asio::any_io_executor accept_executor, std::size_t cap);
  ConnectionRegistry(const ConnectionRegistry&) = delete;
  ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

  std::size_t cap() const { return cap_; }
  bool at_cap() const { return live_.load() >= cap_; }
  // The accept loop counts a connection as soon as it has it.
  void count_accepted() { live_.fetch_add(1); }

  // On the accept executor, with the server at the cap and a client waiting
  // to be accepted: closes the least recently active connection that is not
  // serving a request, and returns once one connection has ended. When every
  // one is busy it waits, the client in the kernel's backlog, until one ends
  // or finishes a handler and can be closed.
  asio::awaitable<void> make_room();

  // Whether a handler runs on any loop now: each loop is asked in turn, so
  // nothing on the request path counts for it.
  asio::awaitable<bool> any_handler_running();

  // As the server stops: on every loop, closes the connections waiting for
  // their client with nothing left to send it, and tells the others to take
  // no new request (HTTP/1.1: close once answered; HTTP/2: GOAWAY). A browser then finds the
  // service gone, as it is, rather than a request refused on a connection it kept open; those
  // serving a request finish it first.
  asio::awaitable<void> wind_down_connections();

 private:
  friend class RegisteredConnection;
  friend class ConnectionEntry;

  enum class Outcome { closed, none_waiting, chosen_one_busy };
  enum Waiting : int { not_waiting, for_an_end, for_an_end_or_a_finish };

  LoopConnections& loop(std::size_t index) { return *loops_[index].connections; }
  StalledAnswers& answers(std::size_t index) { return *loops_[index].answers; }
  http::ByteBudget& stalled_answer_budget() { return stalled_answer_budget_; }
  // From a connection's own loop.
  void connection_ended(bool was_closed_for_room);
  void handler_finished();

  struct Round {
    // The make_room call that started it: what a round found says nothing
    // of what a later call waits for.
    std::uint64_t call = 0;
    std::size_t loop = 0;
    std::size_t visited = 0;
    std::optional<std::size_t> best_loop;
    TrackedConnection::Clock::time_point best_active{};
  };
  void start_round();
  void visit(Round round);
  void close_on(std::size_t loop_index, std::uint64_t call);
  void report(Outcome outcome, std::uint64_t call);

  struct Loop {
    asio::any_io_executor executor;
    std::unique_ptr<LoopConnections> connections;
    std::unique_ptr<StalledAnswers> answers;
  };
  std::vector<Loop> loops_;
  http::ByteBudget stalled_answer_budget_{bounds::kStalledAnswerBudget};
  asio::any_io_executor accept_executor_;
  const std::size_t cap_;
  std::atomic<std::size_t> live_{0};
  // What the accept loop waits for, if anything: the one thing other loops
  // read on a handler's finish, and only then post to it.
  std::atomic<int> waiting_{not_waiting};

  // The accept executor's alone. The accept loop's wait, while it waits:
  // it lives in make_room's frame, which goes with the accept loop's context.
  asio::steady_timer* wakeup_ = nullptr;
  std::size_t next_round_start_ = 0;
  std::uint64_t calls_ = 0;
  bool round_in_flight_ = false;
  // Connections closed for room whose end has not been heard yet: no other
  // is closed until they have ended. Counted, not flagged, and heard from
  // every such connection whether or not anyone waits then: a round may
  // close one after the call that started it has returned, and its end is
  // then what the next call waits for. Signed, so that an end heard before
  // its round's report still balances.
  std::ptrdiff_t closes_in_flight_ = 0;
  // Finishes heard, and how many had been when the last round found every
  // connection busy: another round is worth it only once one more is heard.
  std::uint64_t finishes_heard_ = 0;
  std::uint64_t round_started_after_ = 0;
  std::optional<std::uint64_t> all_busy_after_;
};

// A connection's place in the registry for as long as it lives: made on the
// connection's loop when it is accepted, and owned by the connection so that
// it goes when the connection does. How a connection is closed for room is
// its own.
class RegisteredConnection : public TrackedConnection, public http::ConnectionActivity {
 public:
  RegisteredConnection(ConnectionRegistry& registry, std::size_t loop_index);
  ~RegisteredConnection() override;

  bool handler_started() override;
  void handler_finished() override;
  void listen_for_stop(http::StopListener* listener) override { stop_listener_ = listener; }

 private:
  void stop_taking_requests() override {
    if (stop_listener_) stop_listener_->stop_taking_requests();
  }

  ConnectionRegistry& registry_;
  LoopConnections& loop_;
  http::StopListener* stop_listener_ = nullptr;
};

// A connection on a socket, owned by the connection so that it goes before
// the socket it points to; it also reports the answers it holds for its
// client, so that one that stops taking them can be closed past their budget.
class ConnectionEntry final : public RegisteredConnection, public AnswerBacklog {
 public:
  ConnectionEntry(ConnectionRegistry& registry, std::size_t loop_index,
                  asio::ip::tcp::socket& socket);

  void answer_bytes(std::size_t held, std::size_t sent, bool writing_answer) override {
    report(held, sent, writing_answer);
  }

 private:
  void close_for_room() override;
  void close_for_stall() override { close_for_room(); }
  std::optional<std::size_t> unacknowledged_bytes() const override;
  bool sending_answer() const override { return holds_answer(); }

  asio::ip::tcp::socket& socket_;
};

}  // namespace net
