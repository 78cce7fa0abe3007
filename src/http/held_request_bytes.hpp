#pragma once

#include <cstddef>
#include <string>

#include "http/byte_budget.hpp"

namespace http {

// What a connection may hold of the request head it is reading without
// drawing on the shared budget. A browser's request head is a few KiB, so
// ordinary requests never touch the shared counter while they are read.
inline constexpr std::size_t kHeadAllowance = 16 * 1024;

// Request bytes held in memory beyond the allowances, for the whole server:
// heads being read past their allowance, and every request whose handler runs
// (its head and kRunningHandlerCost). Sixty-four heads of the largest size
// allowed, or some 10,000 small requests waiting for the utility; a
// workstation's own pages never come near it.
inline constexpr std::size_t kHeldRequestBudget = 64u << 20;

// What a running handler holds besides its request head: its coroutine
// frames, the request and its reply writer, the stream's state in the HTTP/2
// library, its place in the queue for the utility. Measured as resident
// memory per request waiting for the utility, 100 HTTP/2 streams to a
// connection: about 4.6 KiB; rounded up. (An HTTP/1.1 connection waiting
// holds some 26 KiB with its TLS state, bounded by the connection cap.)
inline constexpr std::size_t kRunningHandlerCost = 6 * 1024;

// What large heads leave of the budget for requests whose heads fit in the
// allowance: some 680 ordinary requests are still taken while large heads
// hold all they may.
inline constexpr std::size_t kOrdinaryRequestReserve = 4u << 20;

// What a header field holds besides its name and value: its entry in the
// request's list (a pair of strings, twice over for the slack a growing
// vector keeps) and the allocator's overhead. A head of many tiny fields
// holds several times its own size.
inline constexpr std::size_t kHeldFieldCost = 2 * 2 * sizeof(std::string) + 32;

// The server's one budget of kHeldRequestBudget request bytes.
class HeldRequestBytes final : public ByteBudget {
 public:
  using ByteBudget::ByteBudget;
  static HeldRequestBytes& process_wide();
};

// What a request holding a head of `head_bytes` must leave of the budget.
constexpr std::size_t leave_free_for(std::size_t head_bytes) {
  return head_bytes > kHeadAllowance ? kOrdinaryRequestReserve : 0;
}

// One holder's share of a budget, grown and shrunk to what it holds, and
// given back whole when it goes.
class HeldDraw {
 public:
  explicit HeldDraw(ByteBudget& budget = HeldRequestBytes::process_wide()) : budget_(&budget) {}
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
