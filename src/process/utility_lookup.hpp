#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace process {

// Which platform's conventions a lookup follows; both are kept on every
// platform so that each can be exercised anywhere.
enum class LookupRules { posix, windows };

// What a lookup reads from the process's surroundings.
struct LookupEnvironment {
  std::string working_directory;  // empty: not known, not searched
  std::optional<std::string> path;
  std::optional<std::string> pathext;
  // Set when NoDefaultCurrentDirectoryInExePath is defined, whatever its value.
  bool no_default_current_directory = false;
};

// Says whether a candidate exists and is not a directory.
using FileProbe = std::function<bool(const std::string&)>;

// The file that running `name` starts: the working directory first (unless
// switched off), then every PATH directory in order; the first candidate the
// probe accepts wins.
std::optional<std::string> locate_utility(std::string_view name,
                                          const LookupEnvironment& environment, LookupRules rules,
                                          const FileProbe& is_file_not_directory);

// True for ".bat" and ".cmd" files, whose arguments the command interpreter
// would parse again; such a file is never started with request input.
bool is_batch_file(std::string_view path);

// This process's working directory and environment variables, read now.
LookupEnvironment current_lookup_environment();

// The system's probe: the path exists (symbolic links followed) and is not a
// directory.
bool is_existing_non_directory(const std::string& path);

}  // namespace process
