#pragma once

#include <cstdint>
#include <optional>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace platform {

// Raises this process's soft limit on open descriptors to its hard limit,
// once, before anything else is opened. A busy server holds a socket per
// connection and a pipe and a pidfd per utility run; the usual soft default
// of 1,024 would turn load into failed runs and refused connections long
// before the machine is short of anything. Where the system has no such
// limit this does nothing.
void raise_open_file_limit() noexcept;

// The soft limit on open descriptors as it stands now; none where the
// system sets no such limit, or sets it to infinity.
std::optional<std::uint64_t> open_file_soft_limit() noexcept;

#ifndef _WIN32
// The soft limit this process was started with, when it was raised; null
// otherwise. Programs the server starts get it back, so one built for the
// usual limit (select(), say) sees the limit it would have seen anyway.
const rlimit* inherited_open_file_limit() noexcept;
#endif

}  // namespace platform
