#ifdef _WIN32

#include <windows.h>

#include <cstdio>

#include "http/panic_report.hpp"

namespace http {

std::string panic_report(std::string_view remote_addr, std::string_view what) {
  std::string text = "http: panic serving ";
  text.append(remote_addr).append(": ").append(what).append("\n");
  // A static build carries no symbol table the process could read; the
  // return addresses, with the executable's load address, let a map file or
  // a debugger name the frames afterwards.
  void* frames[62];
  const USHORT count = ::RtlCaptureStackBackTrace(0, 62, frames, nullptr);
  char line[64];
  std::snprintf(line, sizeof line, "base %p\n", static_cast<void*>(::GetModuleHandleW(nullptr)));
  text.append(line);
  for (USHORT i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "%p\n", frames[i]);
    text.append(line);
  }
  if (count == 0) text.append("stack trace unavailable\n");
  return text;
}

}  // namespace http

#endif
