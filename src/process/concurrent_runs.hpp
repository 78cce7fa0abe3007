#pragma once

#include <chrono>
#include <cstddef>

#include "process/run_slots.hpp"

namespace process {

// How many utility runs the whole server lets go at once. A label print
// takes a printer a second or two and a workstation has a handful of
// printers, so a busy shop's page never has more than a few runs going; 32
// lets a slow or stuck printer hold a few slots without holding up anyone
// else. Each run is a process with a pipe, a pidfd and a few MiB of memory,
// so 32 of them are nothing to the machine, where the thousands a hostile
// page could otherwise start would fill its process table and memory.
inline constexpr std::size_t kMaxConcurrentUtilityRuns = 32;

// The line of requests waiting for one of those runs. Past it a request is
// answered at once as if the utility had failed, so waiting requests never
// hold the server's budget of request bytes (src/http/held_request_bytes.hpp)
// and a page's `GET /` and new requests are still taken.
//
// All told: 512 requests, 16 turns of 32 runs, which a working printer gets
// through in well under a minute. Each holds some 6 KiB of the 64 MiB budget
// while it waits (its head and handler state), about 3 MiB for a full line:
// the budget held some 10,000 such requests, and a page's script elements
// could queue that many, each then waiting half an hour for its turn.
//
// Per connection: 16. A web page sends a handful of calls at once (a list
// of printers, a few labels), all over one HTTP/2 connection; 16 waiting
// besides those already running leaves room for a burst, yet a connection
// may carry 250 streams, and it takes 32 connections at their length to fill
// the line. An HTTP/1.1 connection has at most one request waiting.
//
// The longest wait: 4 minutes. A full line drains in 16 turns: some half a
// minute at a couple of seconds a run, under 3 minutes even where a printer
// list takes ten seconds (a network printer slow to answer). A request that
// has waited longer is behind runs that are stuck, not busy. Browsers give
// up on a silent server after a few minutes (Firefox, by default, after
// 300 seconds), so the page is told the call failed while it still listens,
// rather than seeing a network error; every wait thereby ends, whatever the
// utility does.
inline constexpr QueueBounds kUtilityQueueBounds{
    .waiting = 512,
    .waiting_per_connection = 16,
    .longest_wait = std::chrono::minutes(4),
};

// The slots every request that runs the utility waits for, whichever event
// loop it is on. Server-wide by nature: the bound is on the machine's
// processes, not on one connection's or one loop's.
RunSlots& concurrent_utility_runs();

}  // namespace process
