#include "process/utility_arguments.hpp"

#include <algorithm>
#include <utility>

#include "server_bounds.hpp"

namespace process {

ArgumentHandover hand_over_arguments(std::vector<std::string> args, LastArgument last,
                                     const CommandLineFits& fits) {
  ArgumentHandover handover;
  // Standard input could carry a NUL, but the utility is owed the same
  // values by either road, and an argument cannot hold one.
  if (std::any_of(args.begin(), args.end(),
                  [](const std::string& a) { return a.find('\0') != std::string::npos; })) {
    handover.not_run = NotRun::nul_in_parameters;
    return handover;
  }
  if (fits(args)) {
    handover.command_line = std::move(args);
    return handover;
  }
  if (last != LastArgument::settings || args.empty()) {
    handover.not_run = NotRun::command_line_too_long;
    return handover;
  }
  if (args.back().size() > bounds::kLongestSettingsOnInput) {
    handover.not_run = NotRun::settings_too_long;
    return handover;
  }
  std::string settings = std::exchange(args.back(), std::string(kSettingsOnStandardInput));
  if (!fits(args)) {
    handover.not_run = NotRun::command_line_too_long;
    return handover;
  }
  handover.command_line = std::move(args);
  handover.standard_input = std::move(settings);
  return handover;
}

}  // namespace process
