#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property ends the run like a crash, so libFuzzer keeps the input
// that broke it and prints it as a reproducer.
#define FUZZ_CHECK(condition)                                     \
  do {                                                            \
    if (!(condition)) fuzz::fail(#condition, __FILE__, __LINE__); \
  } while (false)

namespace fuzz {

[[noreturn]] inline void fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "fuzz: property broken at %s:%d: %s\n", file, line, condition);
  std::abort();
}

}  // namespace fuzz
