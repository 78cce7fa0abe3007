// A stand-in for a slow print utility: it sleeps, then prints what the fast
// stand-in prints. A slow utility is what lets a client that cancels its
// requests pile up processes on the server, and a native sleeper costs each of
// them far less memory than a shell would, so a flood stays safe to measure.
//
// The delay comes from STAND_IN_SLEEP_MS in the environment the server passes
// on (default 5000 ms).
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

int main() {
  long delay_ms = 5000;
  if (const char* text = std::getenv("STAND_IN_SLEEP_MS"))
    delay_ms = std::strtol(text, nullptr, 10);
  timespec left{delay_ms / 1000, (delay_ms % 1000) * 1000000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }

  static const char members[] = "\"printers\":[\"Label\"],\"default\":\"Label\"";
  const char* next = members;
  std::size_t unwritten = std::strlen(members);
  while (unwritten > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, next, unwritten);
    if (written <= 0) return 1;
    next += written;
    unwritten -= static_cast<std::size_t>(written);
  }
  return 0;
}
