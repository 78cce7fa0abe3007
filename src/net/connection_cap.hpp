#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace net {

// The most connections the server holds at once. Browsers hold far fewer
// per profile (Chrome at most 256 sockets, Firefox 900), so a workstation's
// own pages never come near it. What a connection holds of its own, outside
// the shared budgets of request bytes (http/held_request_bytes.hpp) and of
// answers held for clients that stopped reading (stalled_answers.hpp), is
// about 14 KiB idle and 26 KiB with a request waiting (more in a handshake),
// plus the 16 KiB of a head it may read without drawing on the budget and,
// over HTTP/2, the one field being decoded (the decoder takes none longer
// than 64 KiB), plus the 16 KiB of answers it may hold unwatched and a TLS
// record's 16 KiB waiting for the socket: some 138 KiB at most, 138 MiB for
// 1,024 of them. Every request byte beyond that is drawn from its budget's
// 64 MiB and every answer byte a stalled client holds from the other 64 MiB,
// so the whole server holds some 270 MiB at the very worst, besides answers
// produced in the two to three seconds before their client is seen to have
// stopped reading. Past the cap the connection that has waited longest for
// its client is closed for a new one, or, when every connection is serving a
// request, new clients wait to be accepted.
inline constexpr std::size_t kMaxConnections = 1024;

// Descriptors the server needs besides its connections' sockets: the three
// standard streams and the listener; each event loop's epoll, wake-up and
// timer descriptors; and each utility run that may go at once, its pipe's
// two ends and the child's pidfd while it starts. Connections are held back
// from these, so that a full house never fails a run or the accept itself.
std::size_t descriptor_reserve(std::size_t event_loops);

// kMaxConnections, or fewer where the descriptor limit (after raising it)
// leaves room for fewer beside the reserve; never less than one. Without a
// limit (Windows) kMaxConnections alone.
std::size_t connection_cap(std::optional<std::uint64_t> descriptor_limit, std::size_t event_loops);

}  // namespace net
