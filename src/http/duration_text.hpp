#pragma once

#include <chrono>
#include <string>

namespace http {

// A duration as the log lines show it: "1h2m3.5s", "320ms", "250µs", "0s".
// The largest unit below a second is chosen, fractions have no trailing
// zeros, and whole seconds and above are split into hours, minutes and
// seconds.
std::string duration_text(std::chrono::nanoseconds d);

}  // namespace http
