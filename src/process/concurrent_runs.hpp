#pragma once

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

// The slots every request that runs the utility waits for, whichever event
// loop it is on. Server-wide by nature: the bound is on the machine's
// processes, not on one connection's or one loop's.
RunSlots& concurrent_utility_runs();

}  // namespace process
