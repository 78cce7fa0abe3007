#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "configuration_update.hpp"

namespace certificate {

struct InstallCommand {
  ListenChoice choice;
  // The sites approved for the browsers' loopback access, blank-separated as
  // given; nothing keeps those approved before.
  std::optional<std::string> allowed_sites;
};
struct UninstallCommand {};
struct UsageError {
  std::string reason;
};
using SetupCommand = std::variant<InstallCommand, UninstallCommand, UsageError>;

inline constexpr const char* setup_usage =
    "usage: labelserver-setup.exe install [--port=PORT] [--host=HOST] [\"--allowed-sites=ORIGIN "
    "...\"]"
    " | uninstall";

// The installer's command line, program name left out:
//   install --port=P --host=H --allowed-sites=S   (each may be absent or empty: not given)
//   uninstall
SetupCommand parse_setup_command(const std::vector<std::string>& arguments);

}  // namespace certificate
