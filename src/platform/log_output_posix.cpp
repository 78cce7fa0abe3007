/*
 * Logs on POSIX by making a local timestamp with localtime_r and writing straight to descriptor 2.
 */
#include <unistd.h>

#include <ctime>

#include "platform/log_output.hpp"

namespace platform {

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
  return text;
}

void write_to_standard_error(std::string_view bytes) {
  // After a short write, the next pass writes what is left.
  while (!bytes.empty()) {
    auto n = ::write(2, bytes.data(), bytes.size());
    if (n <= 0) return;  // nowhere left to report a failing standard error
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace platform
