#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include "process/unique_fd.hpp"

namespace process {

// What the child does between being started and running the program; every
// pointer must stay valid until start_program returns.
struct ProgramStart {
  const char* path;               // the file to run, used as it stands (no PATH search)
  char* const* argv;              // null-terminated
  char* const* envp;              // null-terminated
  int input_fd;                   // becomes standard input; must be above 2, or -1 for
                                  // the null device
  int output_fd;                  // becomes standard output; must be above 2
  const rlimit* open_file_limit;  // set in the child when not null
};

struct StartOutcome {
  pid_t pid = -1;     // the running child, or -1
  int error = 0;      // why it could not be started when pid is -1
  unique_fd exit_fd;  // a pidfd, readable once the child has ended; empty on
                      // kernels that do not hand one out at start
};

// Starts the program with `input_fd` (or the null device) as standard input,
// the null device as standard error, `output_fd` as standard output and no
// other descriptor, the given limit on open descriptors, an empty signal
// mask, and the dispositions exec itself would leave (handled signals at their
// default, ignored ones still ignored), except that SIGPIPE is always at its
// default. Returns once the program runs or has failed to, like posix_spawn,
// but with a dozen system calls in the child where glibc's posix_spawn makes
// two per signal number.
StartOutcome start_program(const ProgramStart& start);

}  // namespace process
