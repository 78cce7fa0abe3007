#pragma once

#include <span>

namespace platform {

// The system error codes of accept failures that pass (see
// is_temporary_accept_error), as this system spells them.
std::span<const int> temporary_accept_error_codes();

}  // namespace platform
