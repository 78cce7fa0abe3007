#pragma once

#include <windows.h>

#include "platform/handle_owner.hpp"

namespace service_host {

struct ServiceHandleTraits {
  using handle_type = SC_HANDLE;
  static SC_HANDLE empty() noexcept { return nullptr; }
  static bool is_open(SC_HANDLE handle) noexcept { return handle != nullptr; }
  static void close(SC_HANDLE handle) noexcept { ::CloseServiceHandle(handle); }
};

// Sole owner of a handle to the service control manager or to one service.
using unique_service_handle = platform::HandleOwner<ServiceHandleTraits>;

}  // namespace service_host
