#pragma once

#include <string>
#include <vector>

namespace site_policy {

struct AllowedSitesOutcome {
  int added = 0;    // entries written into the browsers' lists
  int removed = 0;  // entries of ours taken out of them
};

// Makes the loopback lists of every browser in `browsers` (under
// HKLM\SOFTWARE\Policies) hold wanted, beside whatever else they list.
// Which entries are ours is kept in allowed_sites_record_key, so that a later
// list replaces ours only and an empty one takes all of ours away (and the
// record with them). Throws std::runtime_error naming what failed.
AllowedSitesOutcome set_allowed_sites(const std::vector<std::string>& wanted);

// HKLM\allowed_sites_record_key: one REG_MULTI_SZ value per list, named by
// its key, holding the origins we wrote there.
inline constexpr const wchar_t* allowed_sites_record_key =
    L"SOFTWARE\\Morvane Label Print Server\\Allowed sites";

}  // namespace site_policy
