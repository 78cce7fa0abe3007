#include "process/runnable_utility.hpp"

#include <algorithm>

namespace process {

namespace {
bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}
}  // namespace

std::optional<std::string> runnable_utility(std::string_view program,
                                            const std::vector<std::string>& args,
                                            LookupRules rules) {
  if (holds_nul(program) ||
      std::any_of(args.begin(), args.end(), [](const std::string& a) { return holds_nul(a); })) {
    return std::nullopt;
  }
  std::optional<std::string> located =
      locate_utility(program, current_lookup_environment(), rules, is_existing_non_directory);
  if (!located || is_batch_file(*located)) return std::nullopt;
  return located;
}

}  // namespace process
