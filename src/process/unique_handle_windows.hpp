#pragma once

#include "platform/kernel_handle_windows.hpp"

namespace process {

using unique_handle = platform::KernelHandle;

}  // namespace process
