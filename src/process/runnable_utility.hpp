#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/utility_lookup.hpp"

namespace process {

// The file to run for `program` with `args`, by this platform's lookup rules,
// or nothing when the run must fail before it starts: a NUL in the name or an
// argument (no command line can carry one), no such program, or a batch file
// (the command interpreter would parse the arguments again by rules of its
// own, so request text could change the command).
std::optional<std::string> runnable_utility(std::string_view program,
                                            const std::vector<std::string>& args,
                                            LookupRules rules);

}  // namespace process
