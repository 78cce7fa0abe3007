#pragma once

#include <cstddef>
#include <optional>

#include "platform/native_socket.hpp"

namespace platform {

// Bytes the system holds for a connected socket that its peer has not yet
// acknowledged: it shrinks as the peer reads, even while the socket has no
// room to take more. Nullopt where the system does not tell.
std::optional<std::size_t> unacknowledged_bytes(native_socket socket);

}  // namespace platform
