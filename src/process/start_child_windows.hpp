#pragma once

#include <optional>
#include <string>

#include "process/unique_handle_windows.hpp"

namespace process {

struct StartedWindowsChild {
  unique_handle process;
  unique_handle output;  // the read end of the child's standard output, overlapped
};

// Starts `application` with `command_line` (UTF-8; invalid bytes become
// U+FFFD) directly, without a command interpreter and with no creation
// options: the child shares this console. It inherits exactly three handles:
// the null device as standard input and as standard error, and the write end
// of a pipe of its own as standard output. Nothing when any step fails.
std::optional<StartedWindowsChild> start_child_with_output_pipe(const std::string& application,
                                                                const std::string& command_line);

}  // namespace process
