#pragma once

namespace http {

// One connection as the line for something the whole server shares (a run
// of the print utility) tells its clients apart: the line takes turns
// between connections and bounds each one's share, without a table of
// connections of its own. Only its address is used. The connection owns it
// and outlives every request it carries.
struct WaitingOnConnection {};

}  // namespace http
