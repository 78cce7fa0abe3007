#include "log/logger.hpp"

#include <cstdlib>
#include <string>

#include "platform/log_output.hpp"

namespace logging {

void print(std::string_view message) {
  std::string line = platform::local_timestamp();
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  platform::write_to_standard_error(line);
}

void fatal(std::string_view message) {
  print(message);
  // _Exit, not exit: I/O threads may still be running, and static destructors
  // must not race them on the way out.
  std::_Exit(1);
}

}  // namespace logging
