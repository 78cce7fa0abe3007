#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "certificate_building.hpp"

namespace certificate {

// The machine's own certificate authority, trusted by its browsers.
struct Authority {
  X509Ptr certificate;
  EvpPkeyPtr key;
};

inline constexpr Days authority_lifetime{3650};
inline constexpr std::string_view authority_name_prefix = "Label print server local CA";

// A new authority named after host_name. Its name constraints let it vouch
// for loopback names only, so trusting it, or losing its key, exposes no
// other site.
Authority make_authority(std::string_view host_name, Clock::time_point now);

// The authority in these PEM texts, or nothing when either does not decode,
// the key is not the certificate's, or the certificate is no authority.
std::optional<Authority> decode_authority(std::string_view certificate_pem,
                                          std::string_view key_pem);

}  // namespace certificate
