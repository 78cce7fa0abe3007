/*
 * Raises the descriptor soft limit to the hard limit at most once, keeping the limit the process
 * started with so that programs it starts can be given it back.
 */
#include "platform/open_file_limit.hpp"

namespace platform {
namespace {

// Written once at start-up, before any other thread exists; read-only after.
rlimit inherited{};
bool raised = false;

}  // namespace

void raise_open_file_limit() noexcept {
  rlimit current{};
  if (raised || ::getrlimit(RLIMIT_NOFILE, &current) != 0) return;
  // If the soft limit already equals the hard limit, nothing changes and inherited_open_file_limit
  // stays null.
  if (current.rlim_cur >= current.rlim_max) return;
  rlimit wanted = current;
  wanted.rlim_cur = current.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) return;
  inherited = current;
  raised = true;
}

std::optional<std::uint64_t> open_file_soft_limit() noexcept {
  rlimit current{};
  if (::getrlimit(RLIMIT_NOFILE, &current) != 0 || current.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(current.rlim_cur);
}

const rlimit* inherited_open_file_limit() noexcept {
  return raised ? &inherited : nullptr;
}

}  // namespace platform
