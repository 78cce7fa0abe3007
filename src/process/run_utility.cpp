#include "process/run_utility.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <utility>

#include "process/run_slots.hpp"
#include "process/runnable_utility.hpp"
#include "process/utility_arguments.hpp"
#include "process/utility_child.hpp"

namespace process {
namespace {

// Collects the exit as soon as the child ends, whether or not its output
// has ended: a process the utility left behind may keep the pipe open long
// after, and the child must not linger (as a zombie, say) meanwhile. Its
// slot is given back here, once nothing of the run is left in the process
// table.
//
// Its input is ended then too: a write still waiting has lost its reader,
// the utility, even if a process it left behind holds the pipe.
asio::awaitable<bool> see_exit(UtilityChild& child, RunSlot slot) {
  const bool exited_zero = co_await child.wait_for_exit();
  child.end_input();
  slot.release();
  co_return exited_zero;
}

// Runs apart from the caller's coroutine and ignores its cancellation: a client
// that goes away must not leave a printing utility unwaited-for or its pipe
// unread, and stopping a half-done print is no better than finishing it. The
// caller's cancellation therefore takes effect once the child is done. The
// child is started here, not by the caller, so that a caller cancelled
// already never starts one it would not see through.
//
// Settings on standard input are part of the run: a utility that exits
// without taking them whole did not see the label it answers for, so the run
// has failed, whatever its exit status.
asio::awaitable<UtilityResult> start_and_see_through(std::string path, std::string name,
                                                     ArgumentHandover handover, RunSlot slot) {
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  UtilityResult result;
  std::optional<UtilityChild> child =
      UtilityChild::start(co_await asio::this_coro::executor, path, name, handover.command_line,
                          std::move(handover.standard_input));
  if (!child) co_return result;
  result.started = true;
  using namespace asio::experimental::awaitable_operators;
  const auto [read_whole, exited_zero, input_taken] =
      co_await (child->read_output(result.output) && see_exit(*child, std::move(slot)) &&
                child->write_input());
  result.ok = read_whole && exited_zero && input_taken;
  co_return result;
}

}  // namespace

asio::awaitable<UtilityResult> run_utility(RunSlots& runs, std::string_view program,
                                           std::vector<std::string> args, LastArgument last,
                                           http::WaitingOnConnection* waiting_on_connection) {
  RunTurn turn = co_await runs.acquire(waiting_on_connection);
  // No turn: the line was full, the wait too long or the server stopping,
  // and the request is answered saying so; or it was cancelled while
  // waiting, its client gone and reading no answer. Nothing is started for
  // it either way.
  if (!turn.slot) co_return UtilityResult{.ok = false, .output = {}, .not_run = turn.not_run};
  RunSlot slot = std::move(turn.slot);

  std::string name(program);
  std::optional<std::string> located = runnable_utility(name, utility_lookup_rules());
  ArgumentHandover handover =
      hand_over_arguments(std::move(args), last, [&](const std::vector<std::string>& command_line) {
        // With nothing found nothing starts, whatever the length.
        return !located || UtilityChild::takes_command_line(*located, name, command_line);
      });
  if (handover.not_run) {
    UtilityResult refused;
    refused.not_run = handover.not_run;
    co_return refused;
  }
  if (!located) co_return UtilityResult{};

  co_return co_await asio::co_spawn(co_await asio::this_coro::executor,
                                    start_and_see_through(std::move(*located), std::move(name),
                                                          std::move(handover), std::move(slot)),
                                    asio::use_awaitable);
}

}  // namespace process
