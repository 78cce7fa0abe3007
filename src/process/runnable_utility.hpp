#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "process/utility_lookup.hpp"

namespace process {

// The file to run for `program`, by this platform's lookup rules, or nothing
// when the run must fail before it starts: a NUL in the name (no command line
// can carry one), no such program, or a batch file (the command interpreter
// would parse the arguments again by rules of its own, so request text could
// change the command). A NUL in an argument is turned away before, by
// hand_over_arguments.
std::optional<std::string> runnable_utility(std::string_view program, LookupRules rules);

}  // namespace process
