// A native stand-in for the print utility: as cheap to start as a program can
// be, so that what a benchmark measures is the cost of starting and reaping it.
#include <unistd.h>

#include <cstring>

int main() {
  static const char members[] = "\"printers\":[\"Label\"],\"default\":\"Label\"";
  const char* next = members;
  std::size_t left = std::strlen(members);
  while (left > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, next, left);
    if (written <= 0) return 1;
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return 0;
}
