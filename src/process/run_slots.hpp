#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "http/waiting_on_connection.hpp"

namespace process {

namespace asio = boost::asio;

class RunSlots;

// How long the line for slots may grow and how long a place in it lasts.
// A caller past any of them gets no slot, at once or once its time is up.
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
  // Gives the slot back, to the longest waiter if there is one.
  void release() noexcept;

 private:
  friend class RunSlots;
  explicit RunSlot(RunSlots& owner) noexcept : owner_(&owner) {}
  RunSlots* owner_ = nullptr;
};

// A fixed number of slots shared by every event loop of the server, handed
// out in the order they were asked for, and a line of bounded length for
// them. A waiter costs its coroutine frame and a timer; it holds no thread,
// and no other loop is blocked while it waits.
//
// Each waiter's executor must run its handlers one at a time (a
// single-threaded io_context or a strand): the waiter's timer, and its
// connection's count, are touched only from there.
class RunSlots {
 public:
  RunSlots(std::size_t count, const QueueBounds& bounds) : bounds_(bounds), free_(count) {}
  RunSlots(const RunSlots&) = delete;
  RunSlots& operator=(const RunSlots&) = delete;

  // Suspends until a slot is free and this caller is the first in line.
  // Returns an empty slot instead: at once when the line is at its length,
  // all told or for `connection` (counted there while it waits; null counts
  // for no connection); once it has waited the longest wait; and, without
  // waiting further, once the awaiting coroutine is cancelled: a caller
  // whose client has gone leaves the queue and never runs anything. It
  // throws nothing itself; as with any co_await, a coroutine cancelled
  // before it awaits this gets operation_aborted unless it has turned
  // `throw_if_cancelled` off.
  asio::awaitable<RunSlot> acquire(http::WaitingOnConnection* connection);

  // From now on no slot is granted: every caller in line, and every later
  // one, gets none at once (the server is stopping). Slots held are kept
  // until their runs end.
  void stop_granting();

  // How many callers are waiting; for tests and diagnostics.
  std::size_t waiting() const;

 private:
  friend class RunSlot;
  struct Waiter;

  // Passes a returned slot on; must be called with `mutex_` held. Returns
  // the waiter to wake, if any, which is woken once the lock is let go.
  std::shared_ptr<Waiter> hand_on_locked() noexcept;
  void release() noexcept;
  static void wake(const std::shared_ptr<Waiter>& waiter) noexcept;

  const QueueBounds bounds_;
  mutable std::mutex mutex_;
  std::size_t free_;
  bool stopped_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

}  // namespace process
