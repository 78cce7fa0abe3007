#pragma once

#include <string>
#include <string_view>

namespace http {

// The log line for a handler that failed unexpectedly: the client, the
// failure and the stack of the thread that caught it.
std::string panic_report(std::string_view remote_addr, std::string_view what);

}  // namespace http
