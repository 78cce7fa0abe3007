/*
 * Sizes execve's argument space from the stack limit and checks a command's strings and pointers
 * against it and the per-string bound.
 */
#include "process/exec_argument_space.hpp"

#include <algorithm>

namespace process {

std::size_t exec_space(std::uint64_t stack_limit) {
  // 8 MiB gives 2 MiB, 64 MiB caps at 6 MiB, 256 KiB rises to 128 KiB.
  const std::uint64_t quarter = std::min<std::uint64_t>(stack_limit / 4, kMostExecSpace);
  return static_cast<std::size_t>(std::max<std::uint64_t>(quarter, kLeastExecSpace));
}

bool fits_exec(std::string_view path, std::string_view name, const std::vector<std::string>& args,
               const ExecEnvironment& environment, std::size_t space) {
  constexpr std::size_t spare = 4096;
  // Pointers: argv[0], each argument and each environment string.
  std::size_t used = spare + path.size() + 1 + environment.string_bytes +
                     (1 + args.size() + environment.count) * sizeof(void*);
  if (used > space) return false;
  for (std::string_view string : {path, name}) {
    if (string.size() + 1 > kLongestExecString) return false;
  }
  used += name.size() + 1;
  for (const std::string& arg : args) {
    if (arg.size() + 1 > kLongestExecString) return false;
    used += arg.size() + 1;
    if (used > space) return false;
  }
  return used <= space;
}

}  // namespace process
