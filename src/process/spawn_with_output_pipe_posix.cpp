#include <fcntl.h>
#include <unistd.h>

#include "platform/open_file_limit.hpp"
#include "process/spawn_with_output_pipe.hpp"
#include "process/vfork_exec.hpp"

extern char** environ;

namespace process {
namespace {

// With a standard descriptor closed in this process, pipe2 may hand out 0, 1
// or 2, which the child would overwrite before using it.
bool keep_above_standard_descriptors(unique_fd& fd) {
  if (fd.get() > STDERR_FILENO) return true;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

struct Pipe {
  unique_fd read_end;
  unique_fd write_end;
};

std::optional<Pipe> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  Pipe pipe{unique_fd(ends[0]), unique_fd(ends[1])};
  if (!keep_above_standard_descriptors(pipe.read_end) ||
      !keep_above_standard_descriptors(pipe.write_end)) {
    return std::nullopt;
  }
  return pipe;
}

}  // namespace

std::optional<StartedChild> spawn_with_output_pipe(const std::string& path, std::string_view name,
                                                   const std::vector<std::string>& args,
                                                   bool input_pipe) {
  std::optional<Pipe> output = make_pipe();
  if (!output) return std::nullopt;
  std::optional<Pipe> input;
  if (input_pipe) {
    input = make_pipe();
    if (!input) return std::nullopt;
  }

  std::vector<std::string> argument_texts;
  argument_texts.reserve(args.size() + 1);
  argument_texts.emplace_back(name);
  argument_texts.insert(argument_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argument_texts.size() + 1);
  for (std::string& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  StartOutcome outcome = start_program(
      ProgramStart{path.c_str(), argv.data(), environ, input ? input->read_end.get() : -1,
                   output->write_end.get(), platform::inherited_open_file_limit()});
  if (outcome.pid < 0) return std::nullopt;
  // The child's ends close here: the output pipe ends when the child (and
  // whatever it passes the descriptor on to) is done with it, and a write
  // to the input pipe fails once nothing of the child's reads it.
  return StartedChild{ChildProcess(outcome.pid), std::move(output->read_end),
                      input ? std::move(input->write_end) : unique_fd(),
                      std::move(outcome.exit_fd)};
}

}  // namespace process
