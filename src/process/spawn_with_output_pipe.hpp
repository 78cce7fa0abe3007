#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/child_process.hpp"
#include "process/unique_fd.hpp"

namespace process {

struct StartedChild {
  ChildProcess child;
  unique_fd output;   // read end of the pipe that is the child's standard output
  unique_fd input;    // write end of the pipe that is its standard input, when asked for
  unique_fd exit_fd;  // a pidfd readable once the child has ended, when the kernel gave one
};

// Starts the file `path` directly (no shell) with argv[0] = `name` and then
// `args`, the null device as standard input (with `input_pipe`, a fresh pipe
// instead) and error, a fresh pipe as standard output and no other
// descriptor; environment and working directory are inherited. Empty when
// the child could not be started.
std::optional<StartedChild> spawn_with_output_pipe(const std::string& path, std::string_view name,
                                                   const std::vector<std::string>& args,
                                                   bool input_pipe);

}  // namespace process
