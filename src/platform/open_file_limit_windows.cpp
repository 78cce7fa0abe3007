#include "platform/open_file_limit.hpp"

namespace platform {

// Windows sets no per-process limit on sockets or handles that a server
// would run into before the machine's own resources.
void raise_open_file_limit() noexcept {}

std::optional<std::uint64_t> open_file_soft_limit() noexcept {
  return std::nullopt;
}

}  // namespace platform
