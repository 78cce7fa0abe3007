/*
 * Maps a program name to the file to run, or to nothing so that the run fails before anything
 * starts.
 */
#include "process/runnable_utility.hpp"

namespace process {

std::optional<std::string> runnable_utility(std::string_view program, LookupRules rules) {
  if (program.find('\0') != std::string_view::npos) return std::nullopt;
  // The lookup environment is fetched anew on each call, not kept between runs.
  std::optional<std::string> located =
      locate_utility(program, current_lookup_environment(), rules, is_existing_non_directory);
  if (!located || is_batch_file(*located)) return std::nullopt;
  return located;
}

}  // namespace process
