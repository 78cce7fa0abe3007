#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "authority.hpp"

namespace certificate {

// A server certificate this close to its end is replaced, so a machine that
// is rarely updated still never serves an expired one.
inline constexpr Days renewal_margin{30};

enum class RenewalReason {
  none,          // keep the pair as it is
  unreadable,    // a file is missing, or holds no certificate or key the server loads
  key_mismatch,  // the key is not the certificate's
  foreign,       // not a loopback server certificate signed by the current authority
  expiring,      // ends within the renewal margin
};

// Why the pair in these texts (nothing: the file is missing or unreadable)
// must be written again, or RenewalReason::none.
RenewalReason reason_to_renew(const std::optional<std::string>& certificate_pem,
                              const std::optional<std::string>& key_pem, const Authority& authority,
                              Clock::time_point now);

std::string_view describe(RenewalReason reason);

}  // namespace certificate
