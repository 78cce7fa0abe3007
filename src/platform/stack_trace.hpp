#pragma once

#include <string>

namespace platform {

// Appends the calling thread's stack, one line a frame from the caller
// outwards, as much of it as this system can name.
void append_stack_trace(std::string& text);

}  // namespace platform
