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
  // Starts the file `path` directly (no command interpreter) with `name`
  // as the program name and then `args`, the null device as standard input
  // and error, the write end of a fresh pipe as standard output and no
  // other handle; environment and working directory are inherited. Empty
  // when it could not be started, or when `args` cannot reach it exactly (a
  // Windows command line too long for the system).
  static std::optional<UtilityChild> start(const asio::any_io_executor& executor,
                                           const std::string& path, std::string_view name,
                                           const std::vector<std::string>& args);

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

 private:
  struct State;
  explicit UtilityChild(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

}  // namespace process
