#include "program.hpp"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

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

// The settings argument when the service sends the settings on standard
// input: a command line holds only so much (an argument of 128 KiB on Linux,
// 32,767 UTF-16 units in all on Windows), and a label image is often more.
// No settings argument is ever this text: the service encloses every one in
// double quotes.
constexpr std::string_view kSettingsOnStandardInput = "@stdin";

// Standard input to its end: the settings argument exactly, its enclosing
// quotes included.
std::string read_settings_from_standard_input() {
  std::string settings;
  std::vector<char> chunk(64 * 1024);
  std::size_t count = 0;
  while ((count = std::fread(chunk.data(), 1, chunk.size(), stdin)) > 0) {
    settings.append(chunk.data(), count);
  }
  if (std::ferror(stdin)) throw std::runtime_error("cannot read the settings from standard input");
  return settings;
}

}  // namespace

int run_program(std::span<const std::string_view> arguments) {
  try {
    // The settings are the third argument of print and printinfo.
    std::vector<std::string_view> given(arguments.begin(), arguments.end());
    std::string settings;
    if (given.size() == 3 && given[2] == kSettingsOnStandardInput) {
      settings = read_settings_from_standard_input();
      given[2] = settings;
    }
    const std::string output = run_command_line(given);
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
