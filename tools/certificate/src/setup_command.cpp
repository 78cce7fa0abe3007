/*
 * Parses the installer's argument list into one SetupCommand alternative. uninstall takes no
 * options, install and check share the same three --NAME=VALUE options, and anything else becomes
 * a UsageError that carries its reason. Parsing stops at the first error.
 */
#include "setup_command.hpp"

#include <string_view>

namespace certificate {

namespace {

// Sets value from "--NAME=VALUE" when argument is that option; an empty
// VALUE is how the installer passes a property nobody set.
bool take_option(std::string_view argument, std::string_view name,
                 std::optional<std::string>& value, bool& seen) {
  std::string prefix = "--" + std::string(name) + "=";
  // substr clamps to the argument's length, so a shorter argument such as "--port" compares
  // unequal to "--port=" instead of throwing.
  if (argument.substr(0, prefix.size()) != prefix) return false;
  seen = true;
  std::string_view given = argument.substr(prefix.size());
  // "--port=" leaves the value unset, just as if the option were absent, but it still counts as
  // seen.
  value = given.empty() ? std::nullopt : std::optional<std::string>(given);
  return true;
}

}  // namespace

SetupCommand parse_setup_command(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return UsageError{"no command given"};
  if (arguments[0] == "uninstall") {
    if (arguments.size() != 1) return UsageError{"uninstall takes no options"};
    return UninstallCommand{};
  }
  bool checking = arguments[0] == "check";
  if (arguments[0] != "install" && !checking) {
    return UsageError{"unknown command \"" + arguments[0] + "\""};
  }

  InstallCommand install;
  bool port_seen = false;
  bool host_seen = false;
  bool sites_seen = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The flags are saved before take_option sets them, so a repeat is caught: with "--port=1
    // --port=", the second sees was_port_seen true and fails, though its value is empty.
    bool was_port_seen = port_seen;
    bool was_host_seen = host_seen;
    bool were_sites_seen = sites_seen;
    if (take_option(argument, "port", install.choice.port, port_seen)) {
      if (was_port_seen) return UsageError{"--port given twice"};
    } else if (take_option(argument, "host", install.choice.host, host_seen)) {
      if (was_host_seen) return UsageError{"--host given twice"};
    } else if (take_option(argument, "allowed-sites", install.allowed_sites, sites_seen)) {
      if (were_sites_seen) return UsageError{"--allowed-sites given twice"};
    } else {
      return UsageError{"unknown option \"" + argument + "\""};
    }
  }
  // check carries exactly the values install would use.
  if (checking) return CheckCommand{install};
  return install;
}

}  // namespace certificate
