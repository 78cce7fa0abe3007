#pragma once

#ifdef _WIN32

#include <windows.h>

#include <utility>

namespace service_host {

// Sole owner of a handle to the service control manager or to one service.
class unique_service_handle {
 public:
  unique_service_handle() = default;
  explicit unique_service_handle(SC_HANDLE handle) noexcept : handle_(handle) {}
  unique_service_handle(unique_service_handle&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)) {}
  unique_service_handle& operator=(unique_service_handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  unique_service_handle(const unique_service_handle&) = delete;
  unique_service_handle& operator=(const unique_service_handle&) = delete;
  ~unique_service_handle() { reset(); }

  SC_HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  void reset() noexcept {
    if (handle_ != nullptr) ::CloseServiceHandle(handle_);
    handle_ = nullptr;
  }

 private:
  SC_HANDLE handle_ = nullptr;
};

}  // namespace service_host

#endif
