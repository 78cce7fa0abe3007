#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "http/waiting_on_connection.hpp"
#include "process/not_run.hpp"

namespace process {

namespace asio = boost::asio;

class RunSlots;

// How long the line for slots may grow and how long a place in it lasts.
// A caller past any of them gets no slot, at once or once its time is up
// (or, past the length all told, takes the place of another's).
struct QueueBounds {
  std::size_t waiting;                 // callers in line at once, all told
  std::size_t waiting_per_connection;  // of them, from any one connection
  std::chrono::steady_clock::duration longest_wait;
};

// The right to run one utility, held from just before its start until its
// exit has been collected. Empty when none was granted.
class RunSlot {
 public:
  RunSlot() noexcept = default;
  RunSlot(RunSlot&& other) noexcept;
  RunSlot& operator=(RunSlot&& other) noexcept;
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;
  ~RunSlot() { release(); }

  explicit operator bool() const noexcept { return owner_ != nullptr; }
  // Gives the slot back, to the waiter whose turn it is if there is one.
  void release() noexcept;

 private:
  friend class RunSlots;
  explicit RunSlot(RunSlots& owner) noexcept : owner_(&owner) {}
  RunSlots* owner_ = nullptr;
};

// What a caller of the line gets: a slot, or why it has none.
struct RunTurn {
  RunSlot slot;
  NotRun not_run = NotRun::busy;  // meaningful only when `slot` is empty
};

// A fixed number of slots shared by every event loop of the server, and a
// line of bounded length for them. A waiter costs its coroutine frame and a
// timer; it holds no thread, and no other loop is blocked while it waits.
//
// The line takes turns between connections: a freed slot goes to the oldest
// waiter of the connection next in the round, which then goes to the back
// of it, so a connection with one request waiting is served after at most
// one turn of each other connection, however many the others keep waiting.
// When the line is full, a newcomer whose connection holds fewer places
// than the connection holding most takes the place of that connection's
// newest waiter, which is turned away. Clients are told apart by
// connection, not by address: a page's calls share one HTTP/2 connection
// and frames of distinct sites get distinct ones, while every local page
// and process comes from 127.0.0.1, which by address would be one client.
// Each operation costs O(log n) in the connections waiting.
//
// Each waiter's executor must run its handlers one at a time (a
// single-threaded io_context or a strand): the waiter's timer is touched
// only from there.
class RunSlots {
 public:
  RunSlots(std::size_t count, const QueueBounds& bounds);
  RunSlots(const RunSlots&) = delete;
  RunSlots& operator=(const RunSlots&) = delete;
  ~RunSlots();

  // Suspends until this caller's turn has come and a slot is free. Returns
  // an empty slot instead: at once when `connection` already has its share
  // of the line (null counts for no connection, and shares one turn with
  // every other null), or when the line is full and no other connection
  // holds more places than this one; later, when another connection's
  // newcomer takes its place, or once it has waited the longest wait; and,
  // without waiting further, once the awaiting coroutine is cancelled: a
  // caller whose client has gone leaves the line and never runs anything.
  // It throws nothing itself; as with any co_await, a coroutine cancelled
  // before it awaits this gets operation_aborted unless it has turned
  // `throw_if_cancelled` off.
  asio::awaitable<RunTurn> acquire(http::WaitingOnConnection* connection);

  // From now on no slot is granted: every caller in line, and every later
  // one, gets none at once (the server is stopping). Slots held are kept
  // until their runs end.
  void stop_granting();

  // Whether any slot is held: a run started, or about to start, whose exit
  // has not been collected yet. What a stop waits for.
  bool any_held() const;

  // How many callers are waiting, all told and from one connection; for
  // tests and diagnostics.
  std::size_t waiting() const;
  std::size_t waiting_from(const http::WaitingOnConnection* connection) const;

 private:
  friend class RunSlot;
  struct Waiter;
  struct ConnectionLine;
  // Longest line first; of equal ones, the one formed last.
  struct LongerLine {
    bool operator()(const ConnectionLine* a, const ConnectionLine* b) const noexcept;
  };

  // Each must be called with `mutex_` held.
  void join_locked(const std::shared_ptr<Waiter>& waiter,
                   const http::WaitingOnConnection* connection);
  void leave_locked(Waiter& waiter) noexcept;
  // Passes a returned slot on. Returns the waiter to wake, if any, which is
  // woken once the lock is let go.
  std::shared_ptr<Waiter> hand_on_locked() noexcept;
  std::size_t waiting_from_locked(const http::WaitingOnConnection* connection) const;

  void release() noexcept;
  static void wake(const std::shared_ptr<Waiter>& waiter) noexcept;

  const QueueBounds bounds_;
  const std::size_t count_;
  mutable std::mutex mutex_;
  std::size_t free_;
  bool stopped_ = false;
  std::size_t waiting_ = 0;
  std::uint64_t lines_formed_ = 0;
  // The connections with callers in line: by connection, in the order of
  // their turns, and by the length of their line.
  std::unordered_map<const http::WaitingOnConnection*, std::unique_ptr<ConnectionLine>> lines_;
  std::list<ConnectionLine*> round_;
  std::set<ConnectionLine*, LongerLine> by_length_;
};

}  // namespace process
