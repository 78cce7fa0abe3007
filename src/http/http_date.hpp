#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace http {

// The time in the IMF-fixdate form of HTTP, always in GMT:
// "Sun, 06 Nov 1994 08:49:37 GMT". Fractions of a second are dropped.
std::string http_date(std::chrono::system_clock::time_point t);

// The current second as http_date gives it, formatted at most once per second
// per thread. The text stays valid on this thread until a call in a later
// second.
std::string_view cached_http_date();

}  // namespace http
