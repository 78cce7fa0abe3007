#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace process {

// What Linux's execve takes (fs/exec.c). Each argument or environment
// string may hold at most MAX_ARG_STRLEN bytes, its terminating NUL
// included; past it execve fails with E2BIG, however small the rest.
inline constexpr std::size_t kLongestExecString = 32 * 4096;

// The file name, the argument and environment strings with their NULs,
// and one pointer to each string, must together fit in a quarter of the
// stack limit, but never less than ARG_MAX (32 pages) and at most three
// quarters of _STK_LIM (8 MiB): 2 MiB under the usual 8 MiB stack limit.
inline constexpr std::size_t kLeastExecSpace = 32 * 4096;
inline constexpr std::size_t kMostExecSpace = (8u << 20) / 4 * 3;

// The space for strings and pointers that a stack limit of `stack_limit`
// bytes (RLIMIT_STACK's soft value; unlimited as the largest value) gives.
std::size_t exec_space(std::uint64_t stack_limit);

struct ExecEnvironment {
  std::size_t string_bytes = 0;  // every "NAME=value", its NUL included
  std::size_t count = 0;
};

// Whether execve of `path` with argv[0] `name` and then `args` is within
// both bounds, with `space` as exec_space gives it. A page of it is kept
// spare: older kernels counted the strings' whole pages, not their bytes.
bool fits_exec(std::string_view path, std::string_view name, const std::vector<std::string>& args,
               const ExecEnvironment& environment, std::size_t space);

}  // namespace process
