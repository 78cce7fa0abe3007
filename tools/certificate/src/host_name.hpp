#pragma once

#include <string>

namespace certificate {

// The machine's name as its people know it, for the authority's name; a
// fixed word when the system gives none.
std::string host_name();

}  // namespace certificate
