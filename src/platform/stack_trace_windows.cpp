#include <windows.h>

#include <cstdio>

#include "platform/stack_trace.hpp"

namespace platform {

void append_stack_trace(std::string& text) {
  // A static build carries no symbol table the process could read; the
  // return addresses, with the executable's load address, let a map file or
  // a debugger name the frames afterwards. The first frame skipped is this
  // function's own.
  void* frames[62];
  const USHORT count = ::RtlCaptureStackBackTrace(1, 62, frames, nullptr);
  char line[64];
  std::snprintf(line, sizeof line, "base %p\n", static_cast<void*>(::GetModuleHandleW(nullptr)));
  text.append(line);
  for (USHORT i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "%p\n", frames[i]);
    text.append(line);
  }
  if (count == 0) text.append("stack trace unavailable\n");
}

}  // namespace platform
