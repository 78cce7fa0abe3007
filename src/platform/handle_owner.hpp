#pragma once

#include <utility>

namespace platform {

// Sole owner of one system handle (a descriptor, a HANDLE, a socket): closes
// it exactly once, when the owner goes or is given another. `Traits` names the
// kind:
//   using handle_type = ...;
//   static handle_type empty() noexcept;           // what an owner of nothing holds
//   static bool is_open(handle_type) noexcept;     // whether a value needs closing
//   static void close(handle_type) noexcept;
// The owner never retries a close: a descriptor the system freed despite a
// reported failure may already belong to someone else.
template <typename Traits>
class HandleOwner {
 public:
  using handle_type = typename Traits::handle_type;

  HandleOwner() noexcept = default;
  explicit HandleOwner(handle_type handle) noexcept : handle_(handle) {}
  HandleOwner(HandleOwner&& other) noexcept : handle_(other.release()) {}
  HandleOwner& operator=(HandleOwner&& other) noexcept {
    // Taking the handle before closing ours keeps a move onto itself harmless.
    reset(other.release());
    return *this;
  }
  HandleOwner(const HandleOwner&) = delete;
  HandleOwner& operator=(const HandleOwner&) = delete;
  ~HandleOwner() { reset(); }

  handle_type get() const noexcept { return handle_; }
  bool valid() const noexcept { return Traits::is_open(handle_); }
  explicit operator bool() const noexcept { return valid(); }

  // Hands the handle to a new owner, which then closes it.
  handle_type release() noexcept { return std::exchange(handle_, Traits::empty()); }

  void reset(handle_type handle = Traits::empty()) noexcept {
    const handle_type old = std::exchange(handle_, handle);
    if (Traits::is_open(old)) Traits::close(old);
  }

 private:
  handle_type handle_ = Traits::empty();
};

}  // namespace platform
