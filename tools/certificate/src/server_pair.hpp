#pragma once

#include "authority.hpp"

namespace certificate {

// The server's certificate for localhost, 127.0.0.1 and ::1 with its key.
struct ServerPair {
  X509Ptr certificate;
  EvpPkeyPtr key;
};

// Browsers refuse server certificates valid for more than 398 days.
inline constexpr Days server_lifetime{397};

ServerPair make_server_pair(const Authority& authority, Clock::time_point now,
                            Days lifetime = server_lifetime);

}  // namespace certificate
