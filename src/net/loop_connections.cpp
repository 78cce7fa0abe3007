/*
 * Keeps a loop's connections on two intrusive lists. One holds waiting connections in order of
 * last activity, and the other holds busy ones whose handler runs. The oldest waiting connection
 * is the one closed when room is needed. A connection moves between the lists only on its first
 * handler start and its last finish, with overlapping handlers counted in between. A connection
 * chosen to close leaves both lists and is marked closing, so later calls skip it until untrack.
 */
#include "net/loop_connections.hpp"

namespace net {

LoopConnections::~LoopConnections() {
  // Connections outliving their loop's list (at shutdown) must not point
  // into it.
  for (auto* list : {&waiting_, &busy_}) {
    for (TrackedConnection& connection : *list)
      connection.state_ = TrackedConnection::State::untracked;
    // clear only unlinks the nodes; the connections are not owned here.
    list->clear();
  }
}

void LoopConnections::track(TrackedConnection& connection,
                            TrackedConnection::Clock::time_point now) {
  connection.last_active_ = now;
  connection.state_ = TrackedConnection::State::waiting;
  // Pushing to the back keeps waiting_ ordered by last_active_ with the oldest at the front, since
  // the steady clock never goes back.
  waiting_.push_back(connection);
}

void LoopConnections::untrack(TrackedConnection& connection) {
  switch (connection.state_) {
    case TrackedConnection::State::waiting:
      waiting_.erase(waiting_.iterator_to(connection));
      break;
    case TrackedConnection::State::busy:
      busy_.erase(busy_.iterator_to(connection));
      break;
    // A closing connection is already out of both lists, so there is nothing to erase.
    case TrackedConnection::State::untracked:
    case TrackedConnection::State::closing:
      break;
  }
  connection.state_ = TrackedConnection::State::untracked;
}

bool LoopConnections::handler_started(TrackedConnection& connection) {
  if (connection.state_ == TrackedConnection::State::closing) return false;
  // Only the first of overlapping handlers moves the connection; a second start takes the count
  // from 1 to 2 and returns at once.
  if (connection.handlers_running_++ > 0) return true;
  // An untracked connection still counts its handler, but it sits in no list to move from.
  if (connection.state_ != TrackedConnection::State::waiting) return true;
  waiting_.erase(waiting_.iterator_to(connection));
  busy_.push_back(connection);
  connection.state_ = TrackedConnection::State::busy;
  return true;
}

void LoopConnections::handler_finished(TrackedConnection& connection,
                                       TrackedConnection::Clock::time_point now) {
  // A finish with no counted start is ignored. With two handlers running, the first finish takes
  // the count from 2 to 1 and returns, and the second takes it to 0 and moves the connection.
  if (connection.handlers_running_ == 0 || --connection.handlers_running_ > 0) return;
  if (connection.state_ != TrackedConnection::State::busy) return;
  busy_.erase(busy_.iterator_to(connection));
  // The finish time becomes its activity time, which puts it at the back of the order.
  connection.last_active_ = now;
  waiting_.push_back(connection);
  connection.state_ = TrackedConnection::State::waiting;
}

const TrackedConnection* LoopConnections::least_recently_active() const {
  return waiting_.empty() ? nullptr : &waiting_.front();
}

bool LoopConnections::close_least_recently_active() {
  if (waiting_.empty()) return false;
  TrackedConnection& connection = waiting_.front();
  waiting_.pop_front();
  // Out of both lists while it closes: it is never chosen twice.
  connection.state_ = TrackedConnection::State::closing;
  connection.close_for_room();
  return true;
}

void LoopConnections::wind_down() {
  // Busy connections are never closed here; they are only told to stop taking requests.
  for (TrackedConnection& connection : busy_) connection.stop_taking_requests();
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    TrackedConnection& connection = *it;
    if (connection.sending_answer()) {
      connection.stop_taking_requests();
      ++it;
      continue;
    }
    // erase returns the next node, so the walk goes on after this connection leaves the list.
    it = waiting_.erase(it);
    connection.state_ = TrackedConnection::State::closing;
    // Only shuts the socket: nothing runs, and nothing leaves the list, here.
    connection.close_for_room();
  }
}

}  // namespace net
