#pragma once

#include <string>
#include <vector>

namespace site_policy {

struct AllowedSitesOutcome {
  int added = 0;    // entries written into the browsers' lists
  int removed = 0;  // entries of ours taken out of them
};

// Makes the loopback lists of every browser in `browsers` (under
// HKLM\SOFTWARE\Policies) hold wanted, and Firefox's list of hosts that skip
// its local-network check (firefox_skip_domains_key) their host names, beside
// whatever else they list.
// Which entries are ours is kept in allowed_sites_record_key, so that a later
// list replaces ours only and an empty one takes all of ours away (and the
// record with them). Throws std::runtime_error naming what failed.
AllowedSitesOutcome set_allowed_sites(const std::vector<std::string>& wanted);

// Makes Firefox trust the machine's root store, where the installer puts the
// local authority (Firefox's own choice by default, which a user may turn
// off): the policy value firefox_machine_roots_value set to 1, where no one
// set it, and taken away again when wanted is false, only if it is ours and
// still 1. Returns whether the value changed. Throws std::runtime_error.
bool set_firefox_machine_roots(bool wanted);

// Firefox's policies, under HKEY_LOCAL_MACHINE: a key whose values "1", "2",
// ... list host names, and a REG_DWORD value.
std::wstring firefox_skip_domains_key();
std::wstring firefox_machine_roots_value();

// HKLM\allowed_sites_record_key: one REG_MULTI_SZ value per list, named by
// its key, holding the entries we wrote there; and a REG_DWORD value named
// by firefox_machine_roots_value while that value is ours.
inline constexpr const wchar_t* allowed_sites_record_key =
    L"SOFTWARE\\Morvane Label Print Server\\Allowed sites";

}  // namespace site_policy
