/*
 * Checks an installation's host and port, then lays them over the fields of the existing
 * configuration text. The result is to keep the file, write a new text, or refuse.
 */
#include "configuration_update.hpp"

#include <algorithm>

#include "configuration_fields.hpp"

namespace certificate {

namespace {

std::optional<std::string> port_problem(const std::string& port) {
  // Five digits at most keeps stoul within range; "99999" passes this test and is then refused as
  // above 65535, and "0" as below 1.
  bool digits = !port.empty() && port.size() <= 5 &&
                std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoul(port) < 1 || std::stoul(port) > 65535) {
    return "the port must be a number from 1 to 65535, not \"" + port + "\"";
  }
  return std::nullopt;
}

// White space as the server splits its configuration, Unicode's included.
std::optional<std::string> host_problem(const std::string& host) {
  auto fields = split_configuration_fields(host);
  // Comparing the single field with the whole string also refuses white space at either end; an
  // empty host gives no field and is refused.
  if (fields.size() != 1 || fields[0] != host) {
    return "the host must be one word without white space, not \"" + host + "\"";
  }
  return std::nullopt;
}

}  // namespace

ConfigurationUpdate update_configuration(const std::optional<std::string>& existing,
                                         const ListenChoice& choice) {
  if (choice.port) {
    if (auto problem = port_problem(*choice.port)) return RefusedConfiguration{*problem};
  }
  if (choice.host) {
    if (auto problem = host_problem(*choice.host)) return RefusedConfiguration{*problem};
  }
  // A missing file with nothing chosen still falls through and writes the defaults.
  if (existing && !choice.host && !choice.port) return KeepConfiguration{};

  std::string host(default_host);
  std::string port(default_port);
  if (existing) {
    auto fields = split_configuration_fields(*existing);
    if (fields.size() >= 1) host = fields[0];
    if (fields.size() >= 2) port = fields[1];
  }
  host = choice.host.value_or(host);
  port = choice.port.value_or(port);
  return WriteConfiguration{host + " " + port + "\n"};
}

}  // namespace certificate
