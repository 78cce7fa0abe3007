#include "http/held_request_bytes.hpp"

namespace http {

HeldRequestBytes& HeldRequestBytes::process_wide() {
  static HeldRequestBytes budget(kHeldRequestBudget);
  return budget;
}

bool HeldRequestBytes::try_draw(std::size_t bytes, std::size_t leave_free) {
  if (leave_free > budget_) return false;
  const std::size_t limit = budget_ - leave_free;
  std::size_t held = held_.load(std::memory_order_relaxed);
  do {
    if (held > limit || bytes > limit - held) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

void HeldRequestBytes::release(std::size_t bytes) {
  held_.fetch_sub(bytes, std::memory_order_relaxed);
}

bool HeldDraw::change(std::size_t bytes, std::size_t leave_free) {
  if (bytes < bytes_) {
    budget_->release(bytes_ - bytes);
  } else if (!budget_->try_draw(bytes - bytes_, leave_free)) {
    return false;
  }
  bytes_ = bytes;
  return true;
}

}  // namespace http
