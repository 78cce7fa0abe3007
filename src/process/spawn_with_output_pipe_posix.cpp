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

}  // namespace

std::optional<StartedChild> spawn_with_output_pipe(const std::string& path, std::string_view name,
                                                   const std::vector<std::string>& args) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  unique_fd read_end(ends[0]);
  unique_fd write_end(ends[1]);
  if (!keep_above_standard_descriptors(read_end) || !keep_above_standard_descriptors(write_end)) {
    return std::nullopt;
  }

  std::vector<std::string> argument_texts;
  argument_texts.reserve(args.size() + 1);
  argument_texts.emplace_back(name);
  argument_texts.insert(argument_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argument_texts.size() + 1);
  for (std::string& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  StartOutcome outcome = start_program(ProgramStart{
      path.c_str(), argv.data(), environ, write_end.get(), platform::inherited_open_file_limit()});
  if (outcome.pid < 0) return std::nullopt;
  // The write end closes here, so that the pipe ends when the child (and
  // whatever it passes the descriptor on to) is done with it.
  return StartedChild{ChildProcess(outcome.pid), std::move(read_end), std::move(outcome.exit_fd)};
}

}  // namespace process
