#include <windows.h>
#include <winsock2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#include <optional>

#include "platform/windows_text.hpp"
#include "process/pipe_reading.hpp"
#include "process/pipe_writing.hpp"
#include "process/start_child_windows.hpp"
#include "process/utility_child.hpp"
#include "process/windows_command_line.hpp"

namespace process {

namespace {

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

bool exited_with_zero(HANDLE process) {
  DWORD code = 1;
  return ::GetExitCodeProcess(process, &code) && code == 0;
}

// The settings as the command line would have carried them: converted to
// UTF-16 (invalid bytes becoming U+FFFD) and back, so that the utility reads
// the same text whichever way it came.
std::string as_command_line_carries_it(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  return platform::narrow(std::wstring(wide.begin(), wide.end()));
}

}  // namespace

LookupRules utility_lookup_rules() {
  return LookupRules::windows;
}

struct UtilityChild::State {
  explicit State(const asio::any_io_executor& executor)
      : output(executor), input(executor), exit_notice(executor) {}

  asio::windows::stream_handle output;
  // The write end of the child's standard input and what is still to go
  // into it; closed when the child has the null device instead.
  asio::windows::stream_handle input;
  std::string input_text;
  // The process handle, signalled on exit. Held here only while Asio has
  // not taken it into `exit_notice`.
  unique_handle process;
  asio::windows::object_handle exit_notice;
};

bool UtilityChild::takes_command_line(const std::string&, std::string_view name,
                                      const std::vector<std::string>& args) {
  std::optional<std::string> command_line = build_windows_command_line(name, args);
  return command_line && fits_windows_command_line(*command_line);
}

std::optional<UtilityChild> UtilityChild::start(const asio::any_io_executor& executor,
                                                const std::string& path, std::string_view name,
                                                const std::vector<std::string>& args,
                                                std::optional<std::string> standard_input) {
  std::optional<std::string> command_line = build_windows_command_line(name, args);
  // A line Windows would refuse, or Wine would cut, is never handed over: a
  // utility given part of a label could print it.
  if (!command_line || !fits_windows_command_line(*command_line)) return std::nullopt;
  std::optional<StartedWindowsChild> started =
      start_child_with_output_pipe(path, *command_line, standard_input.has_value());
  if (!started) return std::nullopt;
  auto state = std::make_unique<State>(executor);

  // A pipe Asio refuses is read as a failed copy; it closes here.
  boost::system::error_code error;
  state->output.assign(started->output.get(), error);
  if (!error) started->output.release();
  // One Asio refuses is a failed write, and closes here: the child reads the
  // end of its input at once.
  if (standard_input) {
    state->input.assign(started->input.get(), error);
    if (!error) started->input.release();
    state->input_text = as_command_line_carries_it(*standard_input);
  }

  state->exit_notice.assign(started->process.get(), error);
  if (error) {
    state->process = std::move(started->process);
  } else {
    started->process.release();  // closed by `exit_notice` from here on
  }
  return UtilityChild(std::move(state));
}

// On Windows a pipe whose writers have all gone reports a broken pipe: that
// is its normal end.
asio::awaitable<bool> UtilityChild::read_output(std::string& output) {
  return read_to_end(state_->output, output, [](const boost::system::error_code& e) {
    return e == asio::error::broken_pipe || e == asio::error::eof;
  });
}

// Waiting on the process handle costs no thread of ours. Should Asio refuse
// the handle or the wait, its state is polled instead, still without
// blocking.
asio::awaitable<bool> UtilityChild::wait_for_exit() {
  asio::windows::object_handle& exit_notice = state_->exit_notice;
  const HANDLE handle = exit_notice.is_open() ? exit_notice.native_handle() : state_->process.get();
  if (exit_notice.is_open()) {
    auto [wait_error] = co_await exit_notice.async_wait(as_result);
    if (!wait_error) co_return exited_with_zero(handle);
  }
  co_return co_await poll_for_exit(exit_notice.get_executor(), [handle]() -> std::optional<bool> {
    if (::WaitForSingleObject(handle, 0) != WAIT_OBJECT_0) return std::nullopt;
    return exited_with_zero(handle);
  });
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
