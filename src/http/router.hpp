#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace http {

// Maps exact request paths to handlers; "/" takes every path that no other
// entry matches. The table is filled before serving starts and only read
// afterwards, so concurrent requests need no lock.
class Router {
 public:
  // Registering a path again replaces its handler.
  void handle(std::string pattern, Handler h);

  // Answers the request: a redirect when its path is not in canonical form,
  // otherwise the matching handler, otherwise the 404 reply.
  asio::awaitable<void> serve(ResponseWriter& w, const Request& r) const;

  // The handler for an already canonical path as sent (still percent-encoded),
  // or nullptr when neither an exact entry nor "/" is registered.
  const Handler* match(std::string_view raw_path) const;

 private:
  struct Route {
    std::vector<std::string> segments;
    Handler handler;
  };

  std::vector<Route> routes_;
  std::optional<Handler> catch_all_;
};

}  // namespace http
