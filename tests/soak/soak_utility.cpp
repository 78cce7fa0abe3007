// The print utility as the soak test runs it: it echoes its arguments, so
// every answer names the request it belongs to and an answer handed to the
// wrong request shows; and a version of the form "slow<ms>-..." makes it work
// that long first, so that clients can leave while it runs. The line break it
// writes must come back as a blank. Native rather than the tests' Python
// stand-in: a soak runs it thousands of times, and an interpreter's
// start-up each time would be most of what the soak measures.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long kLongestSleepMs = 1000;

char output[8192];
std::size_t used = 0;

bool append(const char* text) {
  const std::size_t length = std::strlen(text);
  if (length > sizeof output - used) return false;
  std::memcpy(output + used, text, length);
  used += length;
  return true;
}

void sleep_as_told(const char* version) {
  if (std::strncmp(version, "slow", 4) != 0) return;
  long ms = std::strtol(version + 4, nullptr, 10);
  if (ms <= 0) return;
  if (ms > kLongestSleepMs) ms = kLongestSleepMs;
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  sleep_as_told(argv[2]);
  bool fits = append("\"verb\":\"") && append(argv[1]) && append("\",\"version\":\"") &&
              append(argv[2]) && append("\"");
  if (argc > 3) fits = fits && append(",\n\"settings\":") && append(argv[3]);
  if (!fits) return 3;
  const char* next = output;
  while (used > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, next, used);
    if (written <= 0) return 1;
    next += written;
    used -= static_cast<std::size_t>(written);
  }
  return 0;
}
