#pragma once

#include <objbase.h>

#include <stdexcept>
#include <string>

namespace ravlo {

// Owns one reference to a COM object.
template <typename Interface>
class ComPointer {
 public:
  ComPointer() = default;
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;
  ~ComPointer() {
    if (object_ != nullptr) object_->Release();
  }

  Interface* operator->() const { return object_; }
  Interface* get() const { return object_; }
  // For the out-parameter of a call that hands over a new reference.
  Interface** put() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
    return &object_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

 private:
  Interface* object_ = nullptr;
};

// COM initialised on this thread for as long as it lives.
class ComApartment {
 public:
  ComApartment() {
    const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(result)) throw std::runtime_error("cannot start COM");
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() { ::CoUninitialize(); }
};

}  // namespace ravlo
