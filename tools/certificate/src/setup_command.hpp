#pragma once

#include <string>
#include <variant>
#include <vector>

#include "configuration_update.hpp"

namespace certificate {

struct InstallCommand {
  ListenChoice choice;
};
struct UninstallCommand {};
struct UsageError {
  std::string reason;
};
using SetupCommand = std::variant<InstallCommand, UninstallCommand, UsageError>;

inline constexpr const char* setup_usage =
    "usage: labelserver-setup.exe install [--port=PORT] [--host=HOST] | uninstall";

// The installer's command line, program name left out:
//   install --port=P --host=H   (either may be absent or empty: not given)
//   uninstall
SetupCommand parse_setup_command(const std::vector<std::string>& arguments);

}  // namespace certificate
