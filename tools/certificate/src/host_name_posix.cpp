/*
 * Host name from gethostname; the array's last byte is never written, so the name always ends.
 */
#include <limits.h>
#include <unistd.h>

#include "host_name.hpp"

namespace certificate {

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace certificate
