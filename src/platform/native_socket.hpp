#pragma once

// The system's socket handle type: a descriptor on POSIX, a SOCKET on Windows.
#ifdef _WIN32
#include <winsock2.h>
#endif

namespace platform {

#ifdef _WIN32
using native_socket = SOCKET;
inline constexpr native_socket invalid_socket = INVALID_SOCKET;
#else
using native_socket = int;
inline constexpr native_socket invalid_socket = -1;
#endif

}  // namespace platform
