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
// The same values only checked, before the installer changes anything (an
// upgrade removes the installed version before the new one's install runs).
struct CheckCommand {
  InstallCommand values;
};
struct UninstallCommand {};
struct UsageError {
  std::string reason;
};
using SetupCommand = std::variant<InstallCommand, CheckCommand, UninstallCommand, UsageError>;

inline constexpr const char* setup_usage =
    "usage: labelserver-setup.exe install [--port=PORT] [--host=HOST] [\"--allowed-sites=ORIGIN "
    "...\"]"
    " | check [the same options] | uninstall";

// The installer's command line, program name left out:
//   install --port=P --host=H --allowed-sites=S   (each may be absent or empty: not given)
//   check, with the same options
//   uninstall
SetupCommand parse_setup_command(const std::vector<std::string>& arguments);

}  // namespace certificate
