#pragma once

#include <string>
#include <string_view>

namespace platform {

// The local date and time as "YYYY/MM/DD HH:MM:SS ", ready to begin a log line.
std::string local_timestamp();

// Writes all of `bytes` to standard error in as few writes as the system
// allows, so lines from concurrent connections never interleave.
void write_to_standard_error(std::string_view bytes);

}  // namespace platform
