#ifndef _WIN32

#include "process/spawn_with_output_pipe.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>

extern char** environ;

namespace process {
namespace {

class SpawnFileActions {
 public:
  SpawnFileActions() { ready_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() {
    if (ready_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  bool ready() const { return ready_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ready_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ready_ = ::posix_spawnattr_init(&attributes_) == 0; }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (ready_) ::posix_spawnattr_destroy(&attributes_);
  }
  bool ready() const { return ready_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ready_ = false;
};

// With a standard descriptor closed in this process, pipe2 may hand out 0, 1
// or 2, which the file actions below would overwrite before using it.
bool keep_above_standard_descriptors(unique_fd& fd) {
  if (fd.get() > STDERR_FILENO) return true;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

bool set_up_standard_handles(SpawnFileActions& actions, int output_write_end) {
  return actions.ready() &&
         ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY,
                                            0) == 0 &&
         ::posix_spawn_file_actions_adddup2(actions.get(), output_write_end, STDOUT_FILENO) == 0 &&
         ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY,
                                            0) == 0 &&
         // Every descriptor of this process is close-on-exec already; this
         // also covers one opened by a library that forgot to be.
         ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1) == 0;
}

// A server commonly ignores SIGPIPE, and ignored signals and the signal mask
// survive exec; the utility gets the ordinary defaults instead.
bool set_up_signals(SpawnAttributes& attributes) {
  sigset_t empty;
  sigset_t defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  return attributes.ready() && ::posix_spawnattr_setsigmask(attributes.get(), &empty) == 0 &&
         ::posix_spawnattr_setsigdefault(attributes.get(), &defaults) == 0 &&
         ::posix_spawnattr_setflags(attributes.get(),
                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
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

  SpawnFileActions actions;
  SpawnAttributes attributes;
  if (!set_up_standard_handles(actions, write_end.get()) || !set_up_signals(attributes)) {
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

  pid_t pid = 0;
  if (::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ) !=
      0) {
    return std::nullopt;
  }
  // The write end closes here, so that the pipe ends when the child (and
  // whatever it passes the descriptor on to) is done with it.
  return StartedChild{ChildProcess(pid), std::move(read_end)};
}

}  // namespace process

#endif
