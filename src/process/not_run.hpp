#pragma once

#include <string_view>

namespace process {

// Why a request for the utility was answered without running it: the page
// may send it again, knowing nothing was printed. A utility that ran and
// failed is none of these.
enum class NotRun {
  // The line for runs was full, the connection's share of it used, or the
  // request waited the longest wait.
  busy,
  // The server is stopping and starts no run that waits.
  stopping,
  // The settings are longer than the most standard input takes from one
  // request (bounds::kLongestSettingsOnInput).
  settings_too_long,
  // Even with the settings moved to standard input, the other arguments do
  // not fit on this platform's command line.
  command_line_too_long,
  // A NUL in an argument: no command line can carry one.
  nul_in_parameters,
};

// The reason as the answer names it to the page.
constexpr std::string_view not_run_name(NotRun reason) {
  // No default: a reason added without its name is a compile error.
  switch (reason) {
    case NotRun::busy:
      return "busy";
    case NotRun::stopping:
      return "stopping";
    case NotRun::settings_too_long:
      return "settings_too_long";
    case NotRun::command_line_too_long:
      return "command_line_too_long";
    case NotRun::nul_in_parameters:
      return "nul_in_parameters";
  }
  return "busy";
}

}  // namespace process
