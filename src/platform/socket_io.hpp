#pragma once

#include <cstddef>
#include <optional>

#include "platform/native_socket.hpp"

namespace platform {

void close_socket(native_socket socket);

// Sends what the socket takes now without waiting: the count taken, 0 when it
// would have to wait, nullopt when the connection has failed. A peer gone
// away is a failure, never a signal that ends the process.
std::optional<std::size_t> send_without_waiting(native_socket socket, const char* bytes,
                                                std::size_t length);

// Readies an accepted connection: no child process may inherit it, and
// sending on it never waits.
void prepare_accepted_socket(native_socket socket);

}  // namespace platform
