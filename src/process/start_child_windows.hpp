#pragma once

#include <optional>
#include <string>

#include "process/unique_handle_windows.hpp"

namespace process {

struct StartedWindowsChild {
  unique_handle process;
  unique_handle output;  // the read end of the child's standard output, overlapped
  unique_handle input;   // the write end of its standard input, overlapped, when asked for
};

// Starts `application` with `command_line` (UTF-8; invalid bytes become
// U+FFFD) directly, without a command interpreter and with no creation
// options: the child shares this console. It inherits exactly three handles:
// the null device (with `input_pipe`, the read end of a pipe of its own) as
// standard input, the null device as standard error, and the write end of a
// pipe of its own as standard output. Nothing when any step fails.
std::optional<StartedWindowsChild> start_child_with_output_pipe(const std::string& application,
                                                                const std::string& command_line,
                                                                bool input_pipe);

}  // namespace process
