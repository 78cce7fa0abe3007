#include "net/connection_cap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "server_bounds.hpp"

namespace {

// The cap leaves the server its own descriptors: 4 for the standard streams
// and the listener, 3 per event loop and 5 per utility run that may go at
// once, so 170 on two loops.
TEST(ConnectionCap, LeavesTheServerItsOwnDescriptors) {
  struct Case {
    std::optional<std::uint64_t> descriptor_limit;
    std::size_t event_loops;
    std::size_t cap;
  };
  const Case cases[] = {
      {std::nullopt, 2, bounds::kMaxConnections},  // no limit to keep to (Windows)
      {1024, 2, 854},
      {1024, 4, 848},
      {1'048'576, 2, bounds::kMaxConnections},
      {1024 + 170, 2, bounds::kMaxConnections},
      {1024 + 169, 2, bounds::kMaxConnections - 1},
      {171, 2, 1},
      {170, 2, 1},  // nothing left over: one connection all the same
      {0, 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(net::connection_cap(c.descriptor_limit, c.event_loops), c.cap)
        << "limit " << c.descriptor_limit.value_or(0) << ", " << c.event_loops << " loops";
  }
  EXPECT_EQ(net::descriptor_reserve(2), 170u);
}

}  // namespace
