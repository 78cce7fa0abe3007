#pragma once

#include <cstddef>

#include "http/byte_budget.hpp"
#include "server_bounds.hpp"

namespace http {

// The budget's sizes, as both protocols' connections draw on it.
using bounds::kHeadAllowance;
using bounds::kHeldFieldCost;
using bounds::kOrdinaryRequestReserve;
using bounds::kRunningHandlerCost;

// The server's budget of bounds::kHeldRequestBudget request bytes, which it
// owns and hands to its connections (ConnectionContext).
class HeldRequestBytes final : public ByteBudget {
 public:
  using ByteBudget::ByteBudget;
};

// What a request holding a head of `head_bytes` must leave of the budget.
constexpr std::size_t leave_free_for(std::size_t head_bytes) {
  return head_bytes > kHeadAllowance ? kOrdinaryRequestReserve : 0;
}

// What a request whose handler runs holds, drawn whole: its head; its target
// twice more, as the request's raw query beside the target itself and as the
// handler's arguments built from the query (a label's settings, which is
// nearly all of a large target); and the handler's own state. Measured with
// 1 MB labels in the target waiting for the utility: some 3 MB a request.
constexpr std::size_t running_request_draw(std::size_t head_bytes, std::size_t target_bytes) {
  return head_bytes + 2 * target_bytes + kRunningHandlerCost;
}

// One holder's share of a budget (the server's held request bytes, or its
// answers held for stalled clients), grown and shrunk to what it holds, and
// given back whole when it goes.
class HeldDraw {
 public:
  explicit HeldDraw(ByteBudget& budget) : budget_(&budget) {}
  ~HeldDraw() { release(); }
  HeldDraw(const HeldDraw&) = delete;
  HeldDraw& operator=(const HeldDraw&) = delete;

  // Makes the draw `bytes`. Shrinking always succeeds; growing fails, and
  // leaves the draw as it was, when the budget has not that much left
  // besides `leave_free`.
  [[nodiscard]] bool resize(std::size_t bytes, std::size_t leave_free = 0) {
    // Inline: an ordinary head asks for no change on every read.
    return bytes == bytes_ || change(bytes, leave_free);
  }
  // `held` bytes, of which the first `allowance` are free.
  [[nodiscard]] bool resize_beyond(std::size_t held, std::size_t allowance,
                                   std::size_t leave_free = 0) {
    return resize(held > allowance ? held - allowance : 0, leave_free);
  }

  void release() { (void)resize(0); }

  std::size_t bytes() const { return bytes_; }

 private:
  bool change(std::size_t bytes, std::size_t leave_free);

  ByteBudget* budget_;
  std::size_t bytes_ = 0;
};

}  // namespace http
