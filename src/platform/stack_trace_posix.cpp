#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "platform/stack_trace.hpp"

namespace platform {

void append_stack_trace(std::string& text) {
  // The first frame is this function's own, which tells the reader nothing.
  void* frames[65];
  const int count = ::backtrace(frames, 65);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  for (int i = 1; i < count; ++i) {
    text.append(symbols ? symbols.get()[i] : "?").append("\n");
  }
}

}  // namespace platform
