#include <windows.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/stop_event_variable.hpp"
#include "platform/stop_request.hpp"

namespace platform {

namespace asio = boost::asio;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// The event the service host handed down, taken out of the environment so
// that the print utility, which inherits the rest of it, never sees a handle
// value that means nothing in its own process. Only a handle this process
// really holds is taken.
std::optional<HANDLE> take_stop_event() {
  const std::wstring name(kStopEventVariable);
  wchar_t value[32];
  const DWORD length = ::GetEnvironmentVariableW(name.c_str(), value, std::size(value));
  if (length == 0 || length >= std::size(value)) return std::nullopt;
  ::SetEnvironmentVariableW(name.c_str(), nullptr);
  std::string digits;
  for (DWORD i = 0; i < length; ++i) {
    if (value[i] < L'0' || value[i] > L'9') return std::nullopt;
    digits += static_cast<char>(value[i]);
  }
  std::uintptr_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const HANDLE handle = reinterpret_cast<HANDLE>(number);
  DWORD flags = 0;
  if (number == 0 || !::GetHandleInformation(handle, &flags)) return std::nullopt;
  // Not passed on to anything this process starts.
  ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  return handle;
}

}  // namespace

asio::awaitable<bool> stop_requested() {
  auto executor = co_await asio::this_coro::executor;
  if (const std::optional<HANDLE> event = take_stop_event()) {
    asio::windows::object_handle stop_event(executor, *event);
    auto [error] = co_await stop_event.async_wait(kAwait);
    co_return !error;
  }
  // Run at a console: a stop is only ever an interrupt, which ends the
  // process at once; this wait is for a SIGTERM raised inside the process.
  asio::signal_set signals(executor, SIGTERM);
  auto [error, number] = co_await signals.async_wait(kAwait);
  co_return !error;
}

}  // namespace platform
