#pragma once

#include <boost/intrusive/list.hpp>
#include <chrono>
#include <cstddef>

namespace net {

// One connection as its event loop orders them for closing: a node of an
// intrusive list, so that keeping the order costs no allocation, only O(1)
// moves when a handler starts or finishes.
class TrackedConnection : public boost::intrusive::list_base_hook<> {
 public:
  using Clock = std::chrono::steady_clock;

  TrackedConnection() = default;
  TrackedConnection(const TrackedConnection&) = delete;
  TrackedConnection& operator=(const TrackedConnection&) = delete;

  // When it was last active: accepted, or a handler finished.
  Clock::time_point last_active() const { return last_active_; }
  // Chosen and told to close for room, and not yet untracked.
  bool closing_for_room() const { return state_ == State::closing; }
  // Whether part of an answer is still on its way to the client: such a
  // connection is never closed for a stop.
  virtual bool sending_answer() const { return false; }
  // Told, as the server stops, to take no new request once those it serves
  // are answered (HTTP/1.1: close; HTTP/2: GOAWAY).
  virtual void stop_taking_requests() {}

 protected:
  ~TrackedConnection() = default;

 private:
  friend class LoopConnections;
  // Ends the connection at once, by whatever it is waiting on failing; it
  // goes on to close the usual way and is untracked when it is gone.
  virtual void close_for_room() = 0;

  enum class State { untracked, waiting, busy, closing };
  State state_ = State::untracked;
  unsigned handlers_running_ = 0;
  Clock::time_point last_active_{};
};

// The connections of one event loop, touched only on that loop's thread:
// those waiting for their client (in a handshake, idle between requests,
// sending a head, or not reading a reply) from least to most recently
// active, and those whose handler runs, which are never closed for room.
class LoopConnections {
 public:
  LoopConnections() = default;
  LoopConnections(const LoopConnections&) = delete;
  LoopConnections& operator=(const LoopConnections&) = delete;
  ~LoopConnections();

  // A new connection is the most recently active one.
  void track(TrackedConnection& connection, TrackedConnection::Clock::time_point now);
  void untrack(TrackedConnection& connection);

  // False, counting nothing, for a connection being closed for room.
  bool handler_started(TrackedConnection& connection);
  // Once the last of its handlers has finished, the connection goes to the
  // back of the line: a reply just produced is the last thing closed.
  void handler_finished(TrackedConnection& connection, TrackedConnection::Clock::time_point now);

  // Whether a handler runs on any connection of this loop.
  bool any_busy() const { return !busy_.empty(); }

  // The connection that has waited longest, or null when every one is busy.
  const TrackedConnection* least_recently_active() const;
  // Closes that connection; false when there is none.
  bool close_least_recently_active();
  // As the server stops: closes every connection that waits for its client
  // with nothing left to send it, and tells the others to take no new
  // request.
  void wind_down();

 private:
  using List = boost::intrusive::list<TrackedConnection>;
  List waiting_;
  List busy_;
};

}  // namespace net
