/*
 * Resizes a holder's draw: shrinking gives the difference back to the budget, and growing draws it
 * first.
 */
#include "http/held_request_bytes.hpp"

namespace http {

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
