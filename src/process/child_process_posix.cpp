#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "process/child_process.hpp"

namespace process {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0 || try_reap()) return;
  // Normally a run is awaited to its end, whatever happens to its caller, and
  // the status is collected there. Only when the event loop itself is torn
  // down with a run in flight does the child outlive its owner; a thread of
  // its own then waits for it, so that neither a zombie is left behind nor
  // the tearing-down thread is held up by a utility that is still working.
  try {
    std::thread([pid = pid_] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a thread there is no way to wait that does not block; the
    // child is then collected by init once this process has ended.
  }
}

std::optional<bool> ChildProcess::try_reap() noexcept {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = ::waitpid(pid_, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == 0) return std::nullopt;
  pid_ = -1;
  // Collected elsewhere (SIGCHLD set to be ignored, say): the status is lost,
  // and an unknown outcome is no success.
  if (reaped < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace process
