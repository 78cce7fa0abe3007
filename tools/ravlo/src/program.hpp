#pragma once

#include <span>
#include <string_view>

namespace ravlo {

// Runs the command line (without the program name) and reports as the service expects: the
// answer on standard output and 0, or one "Ravlo.exe: <reason>" line on standard error and 1.
int run_program(std::span<const std::string_view> arguments);

}  // namespace ravlo
