// Ravlo.exe: the print utility the label print server runs for each printing request. It
// writes the members of its answer on standard output and exits with status 0, or writes one
// line on standard error and exits with status 1; the service then answers its failure text.

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "verbs.hpp"

namespace {

// One line, whatever a reason quotes from the request.
void report_failure(std::string_view reason) {
  std::string line = "Ravlo.exe: ";
  for (char c : reason) {
    const auto byte = static_cast<unsigned char>(c);
    line.push_back(byte < 0x20 || byte == 0x7F ? ' ' : c);
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const std::string output = ravlo::run_command_line(arguments);
    if (std::fwrite(output.data(), 1, output.size(), stdout) != output.size() ||
        std::fflush(stdout) != 0) {
      report_failure("cannot write the answer to standard output");
      return 1;
    }
    return 0;
  } catch (const std::exception& failure) {
    report_failure(failure.what());
  } catch (...) {
    report_failure("unexpected failure");
  }
  return 1;
}
