#pragma once

#include <string>

#include "http/headers.hpp"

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
};

}  // namespace http
