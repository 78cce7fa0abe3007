#pragma once

#include <windows.h>

#include "platform/handle_owner.hpp"

namespace platform {

// Both of the system's "no handle" values (null and INVALID_HANDLE_VALUE)
// count as empty: functions report failure with one or the other.
struct KernelHandleTraits {
  using handle_type = HANDLE;
  static HANDLE empty() noexcept { return nullptr; }
  static bool is_open(HANDLE handle) noexcept {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
  }
  static void close(HANDLE handle) noexcept { ::CloseHandle(handle); }
};

// Sole owner of one Windows kernel object handle.
using KernelHandle = HandleOwner<KernelHandleTraits>;

}  // namespace platform
