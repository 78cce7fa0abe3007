/*
 * Waits for SIGTERM with a signal_set on the current coroutine's executor.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>

#include "platform/stop_request.hpp"

namespace platform {

namespace asio = boost::asio;

asio::awaitable<bool> stop_requested() {
  asio::signal_set signals(co_await asio::this_coro::executor, SIGTERM);
  auto [error, number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  // The signal number goes unused; any error, such as a cancelled wait, gives false.
  co_return !error;
}

}  // namespace platform
