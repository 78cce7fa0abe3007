#pragma once

#include <windows.h>

#include <memory>
#include <utility>
#include <vector>

#include "process/unique_handle_windows.hpp"

namespace process {

// The null device, opened inheritable, for a child's unused standard handles.
inline unique_handle open_null_device(DWORD access) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  return unique_handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The attribute list that names the only handles a child may inherit, so
// children started at the same time never hold each other's pipes, and a
// parent's other inheritable handles stay its own.
class InheritedHandleList {
 public:
  explicit InheritedHandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<unsigned char[]>(size);
    if (!::InitializeProcThreadAttributeList(get(), 1, 0, &size)) return;
    initialised_ = true;
    ready_ =
        ::UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  InheritedHandleList(const InheritedHandleList&) = delete;
  InheritedHandleList& operator=(const InheritedHandleList&) = delete;
  ~InheritedHandleList() {
    if (initialised_) ::DeleteProcThreadAttributeList(get());
  }

  bool ready() const { return ready_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  }

 private:
  std::vector<HANDLE> handles_;  // the list points into this; it must outlive the list
  std::unique_ptr<unsigned char[]> storage_;
  bool initialised_ = false;
  bool ready_ = false;
};

}  // namespace process
