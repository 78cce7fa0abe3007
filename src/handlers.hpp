#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "http/router.hpp"
#include "http/waiting_on_connection.hpp"
#include "log/rate_limited_lines.hpp"
#include "process/run_utility.hpp"
#include "service/print_keys.hpp"

// The service's request handlers, one per route, and the cross-origin step
// they share.

namespace asio = boost::asio;

// How the utility endpoints run the print utility, as process::run_utility
// does over the server's run slots. Given, not called directly, so that a
// harness can serve the real routes with a utility that answers at once.
using UtilityRunner = std::function<asio::awaitable<process::UtilityResult>(
    std::string_view program, std::vector<std::string> args, process::LastArgument last,
    http::WaitingOnConnection* waiting_on_connection)>;

// What the utility endpoints share: how they run the utility, and the log of
// requests whose parameters could not reach it, which any page can cause and
// is therefore rate-limited.
struct UtilityCalls {
  explicit UtilityCalls(UtilityRunner runner);
  const UtilityRunner run;
  logging::RateLimitedLines not_run_lines;
};

// Registers the service's routes with `router`, the utility endpoints
// running the utility through `run_utility`. The one table of the routes,
// for the server and for every harness that serves them.
void register_service_routes(http::Router& router, UtilityRunner run_utility);

// Appends the four cross-origin permission headers; call once per response.
void outputCORSResponse(http::ResponseWriter& w);

asio::awaitable<void> do_get_printers(UtilityCalls& calls, http::ResponseWriter& w,
                                      const http::Request& r);
// Prints under a key are run once and remembered in `keys`.
asio::awaitable<void> do_print(UtilityCalls& calls, service::PrintKeys& keys,
                               http::ResponseWriter& w, const http::Request& r);
asio::awaitable<void> printerinfo(UtilityCalls& calls, http::ResponseWriter& w,
                                  const http::Request& r);
asio::awaitable<void> MainFunctionHandler(http::ResponseWriter& w, const http::Request& r);
