#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "process/vfork_exec.hpp"

namespace process {
namespace {

// The kernel's own sigaction layout, used through the raw system call so that
// glibc's internal signals are seen too and nothing in the child goes through
// a library wrapper.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

constexpr int kLastSignal = 64;

// prlimit64 takes two 64-bit values, which is what rlimit is where rlim_t is.
static_assert(sizeof(rlim_t) == 8, "rlimit must have the kernel's rlimit64 layout");

// Signals with a handler in this process. The child shares this process's
// memory until it runs the program, so a handler must never run there: each
// of these is reset to the default before the child unblocks signals. The
// server installs no handler of its own; the set holds glibc's internal ones
// and is read once, on the first start, since nothing installs one later.
struct HandledSignals {
  std::array<int, kLastSignal> numbers{};
  int count = 0;
};

HandledSignals read_handled_signals() {
  HandledSignals handled;
  for (int sig = 1; sig <= kLastSignal; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    KernelSigaction current{};
    if (::syscall(SYS_rt_sigaction, sig, nullptr, &current, sizeof current.mask) != 0) continue;
    if (current.handler != SIG_DFL && current.handler != SIG_IGN) {
      handled.numbers[static_cast<std::size_t>(handled.count++)] = sig;
    }
  }
  return handled;
}

const HandledSignals& handled_signals() {
  static const HandledSignals handled = read_handled_signals();
  return handled;
}

struct ChildPlan {
  const ProgramStart* start;
  const HandledSignals* handled;
  int error;  // written by the child when it fails; read once it has ended
};

#if defined(__SANITIZE_THREAD__)
#define LABELSERVER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LABELSERVER_THREAD_SANITIZER 1
#endif
#endif

#ifdef LABELSERVER_THREAD_SANITIZER
// ThreadSanitizer's clone interceptor does its after-fork bookkeeping in the child; with
// CLONE_VM that is the parent's own memory, so the parent would then take every other thread
// for ended and lose every synchronisation it saw, and report races that are none. glibc's
// __clone is the same function without the interceptor. The child runs no instrumented code
// (below) and shares the suspended parent's memory until it runs the program, so to the
// sanitizer it is part of the parent's thread, as it is to the kernel's scheduling of it.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);
constexpr auto clone_sharing_memory = __clone;
#else
constexpr auto clone_sharing_memory = ::clone;
#endif

// Everything here is a bare system call: the child runs on a borrowed stack in
// the suspended parent's memory, where no lock may be taken, nothing
// allocated and no instrumented code run.
__attribute__((no_sanitize("address", "undefined", "thread"))) bool put_null_device(int target,
                                                                                    int flags) {
  const long fd = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return false;
  if (fd == target) return ::syscall(SYS_fcntl, target, F_SETFD, 0) == 0;
  const bool moved = ::syscall(SYS_dup3, fd, target, 0) == target;
  ::syscall(SYS_close, fd);
  return moved;
}

// Ends a child that could not run the program, telling the parent why.
[[noreturn]] __attribute__((no_sanitize("address", "undefined", "thread"))) void fail(
    ChildPlan& plan) {
  plan.error = errno != 0 ? errno : EINVAL;
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

__attribute__((no_sanitize("address", "undefined", "thread"))) int child_main(void* argument) {
  auto* plan = static_cast<ChildPlan*>(argument);
  const ProgramStart& start = *plan->start;
  KernelSigaction to_default{};
  to_default.handler = SIG_DFL;
  std::uint64_t empty_mask = 0;

  const bool input_ready =
      start.input_fd < 0 ? put_null_device(STDIN_FILENO, O_RDONLY)
                         : ::syscall(SYS_dup3, start.input_fd, STDIN_FILENO, 0) == STDIN_FILENO;
  if (!input_ready || ::syscall(SYS_dup3, start.output_fd, STDOUT_FILENO, 0) != STDOUT_FILENO ||
      !put_null_device(STDERR_FILENO, O_WRONLY)) {
    fail(*plan);
  }
  // Every descriptor of this process is close-on-exec already; this also
  // covers one opened by a library that forgot to be. A kernel before 5.9
  // lacks the call, and close-on-exec alone then has to do.
  ::syscall(SYS_close_range, STDERR_FILENO + 1, ~0u, 0);
  if (start.open_file_limit != nullptr) {
    ::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, start.open_file_limit, nullptr);
  }
  for (int i = 0; i < plan->handled->count; ++i) {
    ::syscall(SYS_rt_sigaction, plan->handled->numbers[static_cast<std::size_t>(i)], &to_default,
              nullptr, sizeof to_default.mask);
  }
  // A server commonly ignores SIGPIPE, and an ignored signal survives exec;
  // the utility gets the ordinary default instead.
  ::syscall(SYS_rt_sigaction, SIGPIPE, &to_default, nullptr, sizeof to_default.mask);
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &empty_mask, nullptr, sizeof empty_mask);
  ::syscall(SYS_execve, start.path, start.argv, start.envp);
  fail(*plan);
}

// Blocks every signal on this thread for the lifetime of the object, so the
// child starts with all of them blocked and no handler can run in it before
// it has reset them. The raw call blocks glibc's internal signals too, which
// pthread_sigmask leaves open.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    const std::uint64_t all = ~std::uint64_t{0};
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &previous_, sizeof previous_);
  }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;
  ~AllSignalsBlocked() {
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous_, nullptr, sizeof previous_);
  }

 private:
  std::uint64_t previous_ = 0;
};

}  // namespace

StartOutcome start_program(const ProgramStart& start) {
  ChildPlan plan{&start, &handled_signals(), 0};
  // The parent is suspended until the child runs the program or ends
  // (CLONE_VFORK), so the child may borrow a stack from this frame.
  alignas(64) std::byte child_stack[16 * 1024];
  pid_t pid = -1;
  int clone_error = 0;
  // CLONE_PIDFD stores the pidfd through the parent-tid argument; a kernel
  // that predates it ignores the flag and leaves -1 there.
  int exit_fd = -1;
  {
    AllSignalsBlocked blocked;
    pid = clone_sharing_memory(child_main, child_stack + sizeof child_stack,
                               CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &plan, &exit_fd);
    if (pid < 0) clone_error = errno;
  }
  unique_fd exit_notice(exit_fd);
  if (pid < 0) return StartOutcome{-1, clone_error, {}};
  if (plan.error != 0) {
    // The child has ended already; collect it so it leaves no zombie.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return StartOutcome{-1, plan.error, {}};
  }
  return StartOutcome{pid, 0, std::move(exit_notice)};
}

}  // namespace process
