#pragma once

#include <cstddef>
#include <optional>
#include <string>

#ifdef _WIN32
#include "platform/kernel_handle_windows.hpp"
#else
#include "platform/file_descriptor.hpp"
#endif

// What reading files asks of the system; file_reading.cpp does the rest the
// same everywhere.
namespace files {

#ifdef _WIN32
using ReadableFile = platform::KernelHandle;
#else
using ReadableFile = platform::FileDescriptor;
#endif

// Opens a file for reading; empty when the system refuses, with the reason
// in last_failure_text().
ReadableFile open_for_reading(const std::string& name);

// Reads what comes next into `into`: the count, 0 at the end of the file,
// nullopt on failure, with the reason in last_failure_text().
std::optional<std::size_t> read_some(const ReadableFile& file, char* into, std::size_t size);

// Whether the system gives the status of a directory entry of that name;
// when not, the reason is in last_failure_text().
bool has_status(const std::string& name);

// The system's text for why this thread's last call failed.
std::string last_failure_text();

}  // namespace files
