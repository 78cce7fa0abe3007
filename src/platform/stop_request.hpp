#pragma once

#include <boost/asio/awaitable.hpp>

namespace platform {

// Completes once whatever manages this process asks it to stop while letting
// work under way finish: SIGTERM on POSIX (what systemd sends), the service
// host's stop event on Windows. Returns false when the wait itself ended
// without such a request (the loop is being torn down).
boost::asio::awaitable<bool> stop_requested();

}  // namespace platform
