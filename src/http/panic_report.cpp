/*
 * Builds the panic log text: client address and failure on one line, then the stack trace.
 */
#include "http/panic_report.hpp"

#include "platform/stack_trace.hpp"

namespace http {

std::string panic_report(std::string_view remote_addr, std::string_view what) {
  std::string text = "http: panic serving ";
  text.append(remote_addr).append(": ").append(what).append("\n");
  platform::append_stack_trace(text);
  return text;
}

}  // namespace http
