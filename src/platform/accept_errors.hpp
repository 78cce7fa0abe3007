#pragma once

#include <boost/system/error_code.hpp>
#include <string_view>

namespace platform {

// Accept failures that pass: out of descriptors or memory, a client gone
// before it was accepted. Anything else ends serving.
bool is_temporary_accept_error(const boost::system::error_code& ec);

// The system call that accepts, as accept error texts name it.
std::string_view accept_call_name();

}  // namespace platform
