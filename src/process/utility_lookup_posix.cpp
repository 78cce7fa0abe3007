#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "process/utility_lookup.hpp"

namespace process {
namespace {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

LookupEnvironment current_lookup_environment() {
  LookupEnvironment environment;
  std::error_code error;
  std::filesystem::path working_directory = std::filesystem::current_path(error);
  // A working directory that has been removed cannot be searched; the rest of
  // the lookup still goes ahead.
  if (!error) environment.working_directory = working_directory.string();
  environment.path = environment_variable("PATH");
  environment.pathext = environment_variable("PATHEXT");
  environment.no_default_current_directory =
      environment_variable("NoDefaultCurrentDirectoryInExePath").has_value();
  return environment;
}

bool is_existing_non_directory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

}  // namespace process
