#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace service_host {

// The environment the server runs with: the service's own, with the installation folder first
// on PATH and the working directory left out of program lookup. The working directory is the
// state folder, which the service account may write to; the print utility must be the one
// installed beside the server, never a file that turned up in that folder. Windows matches
// variable names without regard to case ("Path" is the usual spelling), so this does too.
std::vector<std::wstring> child_environment(const std::vector<std::wstring>& inherited,
                                            const std::wstring& install_folder);

// The entries with the server's stop event named (its handle value in decimal) in place of any
// entry of that name already there: the host sets the event to ask the server for a stop that
// lets every run under way finish.
std::vector<std::wstring> with_stop_event(std::vector<std::wstring> entries,
                                          std::uintptr_t handle_value);

// The entries as CreateProcessW takes them: each ended by a NUL, the whole by one more.
std::wstring environment_block(const std::vector<std::wstring>& entries);

}  // namespace service_host
