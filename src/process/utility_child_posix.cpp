#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>

#include "process/child_process.hpp"
#include "process/exec_argument_space.hpp"
#include "process/pipe_reading.hpp"
#include "process/pipe_writing.hpp"
#include "process/spawn_with_output_pipe.hpp"
#include "process/utility_child.hpp"

extern char** environ;

namespace process {

namespace {
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

ExecEnvironment this_environment() {
  ExecEnvironment environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.string_bytes += std::strlen(*entry) + 1;
    ++environment.count;
  }
  return environment;
}

// The child inherits this process's stack limit, which sets its room for
// arguments; read on every run, as the limit may be changed meanwhile.
std::uint64_t stack_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0) return 0;  // the least room, then
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::uint64_t>::max();
  return limit.rlim_cur;
}

// A utility that exits without reading all of its settings leaves the
// input pipe without a reader, and writing it would raise SIGPIPE, whose
// default ends the server. Ignored, the write fails with EPIPE instead; the
// sockets already send with MSG_NOSIGNAL, and the child gets the default
// back before it runs the utility.
void ignore_broken_pipe_signal() {
  static const bool ignored = [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
  }();
  (void)ignored;
}
}  // namespace

LookupRules utility_lookup_rules() {
  return LookupRules::posix;
}

struct UtilityChild::State {
  State(const asio::any_io_executor& executor, ChildProcess started)
      : child(std::move(started)), output(executor), input(executor), exit_notice(executor) {}

  ChildProcess child;
  asio::posix::stream_descriptor output;
  // The write end of the child's standard input and what is still to go
  // into it; closed when the child has the null device instead.
  asio::posix::stream_descriptor input;
  std::string input_text;
  // A pidfd, readable once the child has ended; closed when the kernel
  // gave none.
  asio::posix::stream_descriptor exit_notice;
};

bool UtilityChild::takes_command_line(const std::string& path, std::string_view name,
                                      const std::vector<std::string>& args) {
  return fits_exec(path, name, args, this_environment(), exec_space(stack_limit()));
}

std::optional<UtilityChild> UtilityChild::start(const asio::any_io_executor& executor,
                                                const std::string& path, std::string_view name,
                                                const std::vector<std::string>& args,
                                                std::optional<std::string> standard_input) {
  if (standard_input) ignore_broken_pipe_signal();
  std::optional<StartedChild> started =
      spawn_with_output_pipe(path, name, args, standard_input.has_value());
  if (!started) return std::nullopt;
  auto state = std::make_unique<State>(executor, std::move(started->child));

  // A pipe Asio refuses is read as a failed copy: the read end closes here,
  // so a child still writing is not left stuck.
  boost::system::error_code error;
  state->output.assign(started->output.get(), error);
  if (!error) started->output.release();
  // One Asio refuses is a failed write, and closes here: the child reads
  // the end of its input at once.
  if (standard_input) {
    state->input.assign(started->input.get(), error);
    if (!error) started->input.release();
    state->input_text = std::move(*standard_input);
  }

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

asio::awaitable<bool> UtilityChild::write_input() {
  return write_then_close(state_->input, state_->input_text);
}

void UtilityChild::end_input() {
  boost::system::error_code ignored;
  state_->input.close(ignored);
}

UtilityChild::UtilityChild(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
UtilityChild::UtilityChild(UtilityChild&&) noexcept = default;
UtilityChild::~UtilityChild() = default;

}  // namespace process
