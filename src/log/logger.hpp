#pragma once

#include <string_view>

namespace logging {

// Writes "YYYY/MM/DD HH:MM:SS message" in local time to standard error, with a
// line feed added unless the message ends in one. One write per line, so lines
// from concurrent connections never interleave.
void print(std::string_view message);

// Logs the message and ends the process at once with exit status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace logging
