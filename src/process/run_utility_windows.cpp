#ifdef _WIN32

#include <windows.h>
#include <winsock2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#include <chrono>
#include <optional>

#include "process/pipe_reading.hpp"
#include "process/run_slots.hpp"
#include "process/run_utility.hpp"
#include "process/runnable_utility.hpp"
#include "process/start_child_windows.hpp"
#include "process/windows_command_line.hpp"

namespace process {
namespace {

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Copies the pipe into `output` until it ends. On Windows a pipe whose
// writers have all gone reports a broken pipe: that is its normal end. False
// when reading failed; the pipe is closed either way.
asio::awaitable<bool> read_output(unique_handle handle, std::string& output) {
  asio::windows::stream_handle pipe(co_await asio::this_coro::executor);
  boost::system::error_code error;
  pipe.assign(handle.get(), error);
  if (error) co_return false;
  handle.release();
  co_return co_await read_to_end(pipe, output, [](const boost::system::error_code& e) {
    return e == asio::error::broken_pipe || e == asio::error::eof;
  });
}

bool exited_with_zero(HANDLE process) {
  DWORD code = 1;
  return ::GetExitCodeProcess(process, &code) && code == 0;
}

// The process handle is signalled on exit; waiting on it costs no thread of
// ours. Should Asio refuse the handle or the wait, its state is polled
// instead, still without blocking.
asio::awaitable<bool> wait_for_exit(unique_handle process) {
  auto executor = co_await asio::this_coro::executor;
  asio::windows::object_handle exit_notice(executor);
  boost::system::error_code error;
  exit_notice.assign(process.get(), error);
  HANDLE handle = process.get();
  if (!error) {
    process.release();  // closed by `exit_notice` from here on
    auto [wait_error] = co_await exit_notice.async_wait(as_result);
    if (!wait_error) co_return exited_with_zero(handle);
  }

  asio::steady_timer timer(executor);
  std::chrono::milliseconds delay(1);
  for (;;) {
    if (::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) co_return exited_with_zero(handle);
    timer.expires_after(delay);
    co_await timer.async_wait(as_result);
    delay = std::min(delay * 2, std::chrono::milliseconds(100));
  }
}

// Waits for the process's end, whether or not its output has ended (a process
// it started may keep the pipe open), and gives its slot back right then.
asio::awaitable<bool> see_exit(unique_handle process, RunSlot slot) {
  const bool exited_zero = co_await wait_for_exit(std::move(process));
  slot.release();
  co_return exited_zero;
}

// Runs apart from the caller's coroutine and ignores its cancellation: a
// client that goes away must not leave a printing utility's pipe unread, and
// stopping a half-done print is no better than finishing it.
asio::awaitable<UtilityResult> start_and_see_through(std::string application,
                                                     std::string command_line, RunSlot slot) {
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  UtilityResult result;
  std::optional<StartedWindowsChild> started =
      start_child_with_output_pipe(application, command_line);
  if (!started) co_return result;
  using namespace asio::experimental::awaitable_operators;
  const auto [read_whole, exited_zero] =
      co_await (read_output(std::move(started->output), result.output) &&
                see_exit(std::move(started->process), std::move(slot)));
  result.ok = read_whole && exited_zero;
  co_return result;
}

}  // namespace

asio::awaitable<UtilityResult> run_utility(RunSlots& runs, std::string_view program,
                                           std::vector<std::string> args,
                                           http::WaitingOnConnection* waiting_on_connection) {
  RunSlot slot = co_await runs.acquire(waiting_on_connection);
  // No turn: the line was full or the wait too long, and the request is
  // answered as a failed run; or it was cancelled while waiting, its client
  // gone and reading no answer. Nothing is started for it either way.
  if (!slot) co_return UtilityResult{};

  const std::string name(program);
  std::optional<std::string> located = runnable_utility(name, args, LookupRules::windows);
  if (!located) co_return UtilityResult{};

  std::optional<std::string> command_line = build_windows_command_line(name, args);
  // A line Windows would refuse, or Wine would cut, is never handed over: a
  // utility given part of a label could print it.
  if (!command_line || !fits_windows_command_line(*command_line)) co_return UtilityResult{};

  co_return co_await asio::co_spawn(
      co_await asio::this_coro::executor,
      start_and_see_through(std::move(*located), std::move(*command_line), std::move(slot)),
      asio::use_awaitable);
}

}  // namespace process

#endif
