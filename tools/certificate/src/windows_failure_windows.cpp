/*
 * Builds the exception text as what, a colon, and the system's message for the code.
 */
#include <stdexcept>

#include "platform/windows_text.hpp"
#include "windows_failure.hpp"

namespace certificate {

void throw_windows_failure(const std::string& what, DWORD code) {
  throw std::runtime_error(what + ": " + platform::windows_error_text(code));
}

}  // namespace certificate
