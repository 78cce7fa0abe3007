#pragma once

#include <atomic>
#include <cstddef>

namespace http {

// A budget of bytes shared by every event loop without a lock. Draws never
// take it past its size, or past its size less what a draw must leave free:
// one that would is refused and changes nothing.
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t budget) : budget_(budget) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  [[nodiscard]] bool try_draw(std::size_t bytes, std::size_t leave_free = 0);
  void release(std::size_t bytes);

  std::size_t held() const { return held_.load(std::memory_order_relaxed); }
  std::size_t budget() const { return budget_; }

 private:
  const std::size_t budget_;
  std::atomic<std::size_t> held_{0};
};

}  // namespace http
