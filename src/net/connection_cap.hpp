#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace net {

// Descriptors the server keeps for itself besides its connections' sockets
// (bounds::kDescriptorsFor... in server_bounds.hpp), with `event_loops` loops.
std::size_t descriptor_reserve(std::size_t event_loops);

// bounds::kMaxConnections, or fewer where the descriptor limit (after raising
// it) leaves room for fewer beside the reserve; never less than one. Without
// a limit (Windows) bounds::kMaxConnections alone.
std::size_t connection_cap(std::optional<std::uint64_t> descriptor_limit, std::size_t event_loops);

}  // namespace net
