#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace certificate {

// What an installation asked for; an empty value on the command line means
// "not given" and arrives here as nothing.
struct ListenChoice {
  std::optional<std::string> host;
  std::optional<std::string> port;
};

inline constexpr std::string_view default_host = "127.0.0.1";
inline constexpr std::string_view default_port = "8443";

struct KeepConfiguration {};  // the file stays as it is, byte for byte
struct WriteConfiguration {
  std::string text;
};
struct RefusedConfiguration {
  std::string reason;
};
using ConfigurationUpdate =
    std::variant<KeepConfiguration, WriteConfiguration, RefusedConfiguration>;

// configuration.txt after an installation: the values given replace the
// file's, the others keep what the file has, and a missing file (nothing)
// starts from 127.0.0.1 8443. A port outside 1 to 65535 or a host holding
// white space is refused before anything is written.
ConfigurationUpdate update_configuration(const std::optional<std::string>& existing,
                                         const ListenChoice& choice);

}  // namespace certificate
