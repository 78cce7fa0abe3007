#ifndef _WIN32

#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>

#include "process/pipe_reading.hpp"
#include "process/run_slots.hpp"
#include "process/run_utility.hpp"
#include "process/runnable_utility.hpp"
#include "process/spawn_with_output_pipe.hpp"

namespace process {
namespace {

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Copies the pipe into `output` until it ends. False when reading failed; the
// pipe is closed either way, so a child still writing is not left stuck.
asio::awaitable<bool> read_output(unique_fd fd, std::string& output) {
  asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor);
  boost::system::error_code error;
  pipe.assign(fd.get(), error);
  if (error) co_return false;
  fd.release();
  co_return co_await read_to_end(
      pipe, output, [](const boost::system::error_code& e) { return e == asio::error::eof; });
}

// Waiting on a pidfd costs no thread and no signal handler. The pidfd is
// registered with the event loop as soon as the child starts, while it runs,
// so that once its output has ended only the wait itself is left.
asio::posix::stream_descriptor exit_notice_for(const asio::any_io_executor& executor,
                                               const ChildProcess& child, unique_fd exit_fd) {
  if (!exit_fd) exit_fd.reset(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
  asio::posix::stream_descriptor notice(executor);
  if (exit_fd) {
    boost::system::error_code error;
    notice.assign(exit_fd.get(), error);
    if (!error) exit_fd.release();
  }
  return notice;
}

// Should the kernel refuse a pidfd, the status is polled instead, still
// without blocking.
asio::awaitable<bool> wait_for_exit(ChildProcess& child,
                                    asio::posix::stream_descriptor& exit_notice) {
  if (auto outcome = child.try_reap()) co_return *outcome;
  if (exit_notice.is_open()) {
    for (;;) {
      auto [wait_error] =
          co_await exit_notice.async_wait(asio::posix::stream_descriptor::wait_read, as_result);
      if (auto outcome = child.try_reap()) co_return *outcome;
      if (wait_error) break;
    }
  }

  asio::steady_timer timer(exit_notice.get_executor());
  std::chrono::milliseconds delay(1);
  for (;;) {
    if (auto outcome = child.try_reap()) co_return *outcome;
    timer.expires_after(delay);
    co_await timer.async_wait(as_result);
    delay = std::min(delay * 2, std::chrono::milliseconds(100));
  }
}

// Collects the exit status as soon as the child ends, whether or not its
// output has ended: a process the utility left behind may keep the pipe open
// long after, and the child must not linger as a zombie meanwhile. Its slot
// is given back here, once nothing of the run is left in the process table.
asio::awaitable<bool> reap(ChildProcess& child, asio::posix::stream_descriptor& exit_notice,
                           RunSlot slot) {
  const bool exited_zero = co_await wait_for_exit(child, exit_notice);
  slot.release();
  co_return exited_zero;
}

// Runs apart from the caller's coroutine and ignores its cancellation: a client
// that goes away must not leave a printing utility unwaited-for (a zombie) or
// its pipe open, and stopping a half-done print is no better than finishing
// it. The caller's cancellation therefore takes effect once the child is done.
// The child is started here, not by the caller, so that a caller cancelled
// already never starts one it would not see through.
asio::awaitable<UtilityResult> start_and_see_through(std::string path, std::string name,
                                                     std::vector<std::string> args, RunSlot slot) {
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  UtilityResult result;
  std::optional<StartedChild> started = spawn_with_output_pipe(path, name, args);
  if (!started) co_return result;
  asio::posix::stream_descriptor exit_notice = exit_notice_for(
      co_await asio::this_coro::executor, started->child, std::move(started->exit_fd));
  using namespace asio::experimental::awaitable_operators;
  const auto [read_whole, exited_zero] =
      co_await (read_output(std::move(started->output), result.output) &&
                reap(started->child, exit_notice, std::move(slot)));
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
  std::optional<std::string> located = runnable_utility(name, args, LookupRules::posix);
  if (!located) co_return UtilityResult{};

  co_return co_await asio::co_spawn(
      co_await asio::this_coro::executor,
      start_and_see_through(std::move(*located), name, std::move(args), std::move(slot)),
      asio::use_awaitable);
}

}  // namespace process

#endif
