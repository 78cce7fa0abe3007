#pragma once

#include <cstddef>

namespace http {

// How many of one connection's requests are waiting their turn for something
// the whole server shares (a run of the print utility), so that a bound on
// such waits can be per connection without a table of connections. The
// connection owns it and outlives every request it carries; it is touched
// only on the connection's event loop.
struct WaitingOnConnection {
  std::size_t count = 0;
};

}  // namespace http
