// A stand-in print utility that answers with the signal state it was started
// with, as the kernel reports it: the blocked and ignored sets, in the
// hexadecimal of /proc/self/status. It changes neither before reading. (Caught
// signals never survive exec, and a sanitizer runtime adds its own.)
#include <fstream>
#include <iostream>
#include <string>

int main() {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::string members;
  for (const char* field : {"SigBlk", "SigIgn"}) {
    status.clear();
    status.seekg(0);
    while (std::getline(status, line)) {
      const std::string prefix = std::string(field) + ":\t";
      if (line.rfind(prefix, 0) == 0) {
        if (!members.empty()) members += ",";
        members += "\"" + std::string(field) + "\":\"" + line.substr(prefix.size()) + "\"";
      }
    }
  }
  std::cout << members;
  return members.empty() ? 1 : 0;
}
