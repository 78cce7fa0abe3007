#include "process/run_utility.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <utility>

#include "process/run_slots.hpp"
#include "process/runnable_utility.hpp"
#include "process/utility_child.hpp"

namespace process {
namespace {

// Collects the exit as soon as the child ends, whether or not its output
// has ended: a process the utility left behind may keep the pipe open long
// after, and the child must not linger (as a zombie, say) meanwhile. Its
// slot is given back here, once nothing of the run is left in the process
// table.
asio::awaitable<bool> see_exit(UtilityChild& child, RunSlot slot) {
  const bool exited_zero = co_await child.wait_for_exit();
  slot.release();
  co_return exited_zero;
}

// Runs apart from the caller's coroutine and ignores its cancellation: a client
// that goes away must not leave a printing utility unwaited-for or its pipe
// unread, and stopping a half-done print is no better than finishing it. The
// caller's cancellation therefore takes effect once the child is done. The
// child is started here, not by the caller, so that a caller cancelled
// already never starts one it would not see through.
asio::awaitable<UtilityResult> start_and_see_through(std::string path, std::string name,
                                                     std::vector<std::string> args, RunSlot slot) {
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  UtilityResult result;
  std::optional<UtilityChild> child =
      UtilityChild::start(co_await asio::this_coro::executor, path, name, args);
  if (!child) co_return result;
  result.started = true;
  using namespace asio::experimental::awaitable_operators;
  const auto [read_whole, exited_zero] =
      co_await (child->read_output(result.output) && see_exit(*child, std::move(slot)));
  result.ok = read_whole && exited_zero;
  co_return result;
}

}  // namespace

asio::awaitable<UtilityResult> run_utility(RunSlots& runs, std::string_view program,
                                           std::vector<std::string> args,
                                           http::WaitingOnConnection* waiting_on_connection) {
  RunTurn turn = co_await runs.acquire(waiting_on_connection);
  // No turn: the line was full, the wait too long or the server stopping,
  // and the request is answered saying so; or it was cancelled while
  // waiting, its client gone and reading no answer. Nothing is started for
  // it either way.
  if (!turn.slot) co_return UtilityResult{.ok = false, .output = {}, .not_run = turn.not_run};
  RunSlot slot = std::move(turn.slot);

  std::string name(program);
  std::optional<std::string> located = runnable_utility(name, args, utility_lookup_rules());
  if (!located) co_return UtilityResult{};

  co_return co_await asio::co_spawn(
      co_await asio::this_coro::executor,
      start_and_see_through(std::move(*located), std::move(name), std::move(args), std::move(slot)),
      asio::use_awaitable);
}

}  // namespace process
