#ifndef _WIN32

#include "http/panic_report.hpp"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace http {

std::string panic_report(std::string_view remote_addr, std::string_view what) {
  std::string text = "http: panic serving ";
  text.append(remote_addr).append(": ").append(what).append("\n");
  void* frames[64];
  int count = ::backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  for (int i = 0; i < count; ++i) {
    text.append(symbols ? symbols.get()[i] : "?").append("\n");
  }
  return text;
}

}  // namespace http

#endif
