#pragma once

#include <filesystem>
#include <optional>

namespace service_host {

// The folder this program was installed in, which holds the server and the print utility.
std::optional<std::filesystem::path> install_folder();

// The folder the server runs in: its configuration, certificate, key and log.
// `%ProgramData%\Morvane Label Print Server`, or LABELSERVER_STATE_DIR when that is set, as
// the installer's own program takes it.
std::optional<std::filesystem::path> state_folder();

}  // namespace service_host
