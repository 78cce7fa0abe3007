#include "program.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "verbs.hpp"

namespace ravlo {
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

int run_program(std::span<const std::string_view> arguments) {
  try {
    const std::string output = run_command_line(arguments);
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

}  // namespace ravlo
