#pragma once

#include <filesystem>
#include <string>

#include "authority.hpp"
#include "renewal.hpp"

namespace certificate {

inline constexpr const char* authority_certificate_file = "ca.pem";
inline constexpr const char* authority_key_file = "ca.key";
inline constexpr const char* server_certificate_file = "2024.pem";
inline constexpr const char* server_key_file = "2024.key";

struct AuthorityOutcome {
  Authority authority;
  bool created = false;
};

// The authority in folder (which must exist), made and written there only
// when the folder holds no readable one: browsers that trust it keep doing so.
AuthorityOutcome ensure_authority(const std::filesystem::path& folder, std::string_view host_name,
                                  Clock::time_point now);

struct ServerPairOutcome {
  RenewalReason reason = RenewalReason::none;  // none: the files were kept untouched
  std::string valid_until;                     // of the pair now in the folder
};

// Writes 2024.pem (the server's certificate, then the authority's) and
// 2024.key into folder when the pair there must be renewed; otherwise leaves
// both files as they are, byte for byte.
ServerPairOutcome ensure_server_pair(const Authority& authority,
                                     const std::filesystem::path& folder, Clock::time_point now);

}  // namespace certificate
