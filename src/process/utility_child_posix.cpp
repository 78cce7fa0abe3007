#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "process/child_process.hpp"
#include "process/pipe_reading.hpp"
#include "process/spawn_with_output_pipe.hpp"
#include "process/utility_child.hpp"

namespace process {

namespace {
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
}  // namespace

LookupRules utility_lookup_rules() {
  return LookupRules::posix;
}

struct UtilityChild::State {
  State(const asio::any_io_executor& executor, ChildProcess started)
      : child(std::move(started)), output(executor), exit_notice(executor) {}

  ChildProcess child;
  asio::posix::stream_descriptor output;
  // A pidfd, readable once the child has ended; closed when the kernel
  // gave none.
  asio::posix::stream_descriptor exit_notice;
};

std::optional<UtilityChild> UtilityChild::start(const asio::any_io_executor& executor,
                                                const std::string& path, std::string_view name,
                                                const std::vector<std::string>& args) {
  std::optional<StartedChild> started = spawn_with_output_pipe(path, name, args);
  if (!started) return std::nullopt;
  auto state = std::make_unique<State>(executor, std::move(started->child));

  // A pipe Asio refuses is read as a failed copy: the read end closes here,
  // so a child still writing is not left stuck.
  boost::system::error_code error;
  state->output.assign(started->output.get(), error);
  if (!error) started->output.release();

  // Waiting on a pidfd costs no thread and no signal handler. It is
  // registered with the event loop as soon as the child starts, while it
  // runs, so that once its output has ended only the wait itself is left.
  unique_fd exit_fd = std::move(started->exit_fd);
  if (!exit_fd) exit_fd.reset(static_cast<int>(::syscall(SYS_pidfd_open, state->child.pid(), 0)));
  if (exit_fd) {
    state->exit_notice.assign(exit_fd.get(), error);
    if (!error) exit_fd.release();
  }
  return UtilityChild(std::move(state));
}

asio::awaitable<bool> UtilityChild::read_output(std::string& output) {
  return read_to_end(state_->output, output,
                     [](const boost::system::error_code& e) { return e == asio::error::eof; });
}

// Should the kernel refuse a pidfd, the status is polled instead, still
// without blocking.
asio::awaitable<bool> UtilityChild::wait_for_exit() {
  ChildProcess& child = state_->child;
  asio::posix::stream_descriptor& exit_notice = state_->exit_notice;
  if (auto outcome = child.try_reap()) co_return *outcome;
  if (exit_notice.is_open()) {
    for (;;) {
      auto [wait_error] =
          co_await exit_notice.async_wait(asio::posix::stream_descriptor::wait_read, as_result);
      if (auto outcome = child.try_reap()) co_return *outcome;
      if (wait_error) break;
    }
  }
  co_return co_await poll_for_exit(exit_notice.get_executor(),
                                   [&child] { return child.try_reap(); });
}

UtilityChild::UtilityChild(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
UtilityChild::UtilityChild(UtilityChild&&) noexcept = default;
UtilityChild::~UtilityChild() = default;

}  // namespace process
