#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/run_utility.hpp"

namespace process {

// The settings argument when the settings come on standard input. No
// settings argument the service builds can be this text, since every one
// starts with a double quote; a utility that sees it reads standard input to
// its end, and what it reads is the settings argument exactly, its enclosing
// quotes included.
inline constexpr std::string_view kSettingsOnStandardInput = "@stdin";

// How a run's arguments reach the utility.
struct ArgumentHandover {
  std::vector<std::string> command_line;      // the arguments after the program name
  std::optional<std::string> standard_input;  // the settings, when they do not go above
  std::optional<NotRun> not_run;              // when set, nothing is run
};

// Whether this platform can start the utility with these arguments.
using CommandLineFits = std::function<bool(const std::vector<std::string>& args)>;

// The command line exactly as given whenever it fits, so that a utility that
// knows nothing of standard input sees every request it could take before;
// settings too long for it on standard input, when `last` says the last
// argument is settings; otherwise the reason nothing can be run.
ArgumentHandover hand_over_arguments(std::vector<std::string> args, LastArgument last,
                                     const CommandLineFits& fits);

}  // namespace process
