#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/utility_lookup.hpp"

namespace process {

namespace asio = boost::asio;

// The rules by which this platform finds the utility (utility_lookup.hpp).
LookupRules utility_lookup_rules();

// A started utility with its standard output on a pipe: what each platform
// provides for run_utility, which does the rest the same way everywhere.
// Its two waits may go on at the same time, on the executor it was started
// on, which must run one handler at a time.
class UtilityChild {
 public:
  // Whether `args` reach `path`, started as `name`, exactly on this
  // platform's command line (Linux: each within execve's bounds; Windows:
  // the quoted line within CreateProcessW's).
  static bool takes_command_line(const std::string& path, std::string_view name,
                                 const std::vector<std::string>& args);

  // Starts the file `path` directly (no command interpreter) with `name`
  // as the program name and then `args`, the null device as standard input
  // (or, with `standard_input`, the read end of a fresh pipe that
  // write_input fills) and error, the write end of a fresh pipe as standard
  // output and no other handle; environment and working directory are
  // inherited. Empty when it could not be started, or when `args` cannot
  // reach it exactly (a Windows command line too long for the system).
  static std::optional<UtilityChild> start(const asio::any_io_executor& executor,
                                           const std::string& path, std::string_view name,
                                           const std::vector<std::string>& args,
                                           std::optional<std::string> standard_input);

  UtilityChild(UtilityChild&&) noexcept;
  UtilityChild& operator=(UtilityChild&&) = delete;
  UtilityChild(const UtilityChild&) = delete;
  UtilityChild& operator=(const UtilityChild&) = delete;
  ~UtilityChild();

  // Copies the pipe into `output` until every writer is gone, and closes it;
  // false when reading failed.
  asio::awaitable<bool> read_output(std::string& output);

  // Waits until the child has exited, whether or not its output has ended,
  // without blocking the thread; whether it exited with status 0.
  asio::awaitable<bool> wait_for_exit();

  // Writes the standard input given to start into its pipe, as fast as the
  // child reads it, and closes the pipe; true at once when there is none.
  // False when the child closed its end first (a broken pipe, never a
  // signal) or end_input came first.
  asio::awaitable<bool> write_input();

  // Closes this end of the input pipe, ending a write still waiting: once
  // the child has exited, whatever still holds the other end is not the
  // utility, and the run must not wait for it.
  void end_input();

 private:
  struct State;
  explicit UtilityChild(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

}  // namespace process
