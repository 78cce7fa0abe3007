#include "http/logger.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace logging {

namespace {

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
  return text;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;  // nowhere left to report a failing standard error
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void print(std::string_view message) {
  std::string line = local_timestamp();
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  write_all(2, line);
}

void fatal(std::string_view message) {
  print(message);
  // _Exit, not exit: I/O threads may still be running, and static destructors
  // must not race them on the way out.
  std::_Exit(1);
}

}  // namespace logging
