#pragma once

#include <sys/types.h>

#include <optional>

namespace process {

// A started child process whose exit status is still to be collected.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) noexcept : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const noexcept { return pid_; }

  // Collects the exit status if the child has ended, without ever blocking.
  // Empty while it runs; afterwards whether it exited normally with status 0.
  std::optional<bool> try_reap() noexcept;

 private:
  pid_t pid_ = -1;
};

}  // namespace process
