#pragma once

#include <functional>
#include <string>

#include "http/headers.hpp"
#include "http/waiting_on_connection.hpp"

namespace http {

// What a handler may read of a request. The same for HTTP/1.1 and HTTP/2, so a
// handler cannot tell which protocol carried it.
struct Request {
  std::string method;     // as received, case kept
  std::string target;     // request-target as sent
  std::string path;       // percent-decoded path, query removed
  std::string raw_path;   // path as sent, query removed
  std::string raw_query;  // after the first "?", without it
  Headers headers;
  std::string remote_addr;  // "ip:port" of the client, for log lines
  // The connection's count of its requests waiting for the utility; null
  // for a request no connection carried (a test's, say), which is then
  // bounded only with everyone else's.
  WaitingOnConnection* waiting_on_connection = nullptr;

  // A handler about to wait long (for the print utility's turn, say) calls
  // this, so that a client that hangs up meanwhile cancels the handler
  // instead of leaving its work to be done for no one. A connection that
  // notices hang-ups anyway (HTTP/2, by its stream resets) leaves it empty;
  // HTTP/1.1 starts watching only then, so quick answers cost nothing more.
  std::function<void()> watch_for_hangup;
  void expect_long_wait() const {
    if (watch_for_hangup) watch_for_hangup();
  }
};

}  // namespace http
