/*
 * Lock-free draw and release of ByteBudget's shared byte count.
 */
#include "http/byte_budget.hpp"

namespace http {

bool ByteBudget::try_draw(std::size_t bytes, std::size_t leave_free) {
  if (leave_free > budget_) return false;
  const std::size_t limit = budget_ - leave_free;
  std::size_t held = held_.load(std::memory_order_relaxed);
  do {
    // Comparing bytes with limit - held, not held + bytes with limit, avoids overflow.
    if (held > limit || bytes > limit - held) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

void ByteBudget::release(std::size_t bytes) {
  held_.fetch_sub(bytes, std::memory_order_relaxed);
}

}  // namespace http
