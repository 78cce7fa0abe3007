#pragma once

#include "platform/file_descriptor.hpp"

namespace process {

using unique_fd = platform::FileDescriptor;

}  // namespace process
