#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace site_policy {

// Firefox on Linux reads its enterprise policies from one file, the
// administrator's as much as ours: the system-wide one, which hides the
// policies.json of an installation's distribution folder once it exists.
inline constexpr std::string_view firefox_policy_file = "etc/firefox/policies/policies.json";

// The files that system-wide one hides, where Debian's and Mozilla's builds keep them.
inline constexpr std::string_view firefox_distribution_files[] = {
    "usr/lib/firefox-esr/distribution/policies.json",
    "usr/lib/firefox/distribution/policies.json",
};

// Where Windows keeps the same policies, under HKEY_LOCAL_MACHINE.
inline constexpr std::string_view firefox_windows_policy_key =
    "SOFTWARE\\Policies\\Mozilla\\Firefox";

// The entries of ours in Firefox's lists.
struct FirefoxEntries {
  // LocalNetworkAccess.SkipDomains: host names whose pages skip the
  // local-network check. Firefox takes hosts, not origins: a host listed is
  // let through whatever its scheme and port.
  std::vector<std::string> skip_domains;
  // Certificates.Install: certificate files Firefox adds to its own store
  // (it does not read the system's on Linux).
  std::vector<std::string> certificates;

  bool operator==(const FirefoxEntries&) const = default;
};

struct FirefoxPolicyChange {
  std::optional<std::string> text;  // the file afterwards; nothing: no file
  bool changed = false;             // whether it differs from the file as it was
  FirefoxEntries ours;              // the record to keep
};

// Brings the file's two lists to wanted beside whatever else it holds, given
// which entries are ours (the record kept when they were added): our entries
// no longer wanted go, a wanted one the list lacks is added at its end. Every
// other policy and entry keeps its place and text; an entry the administrator
// listed already is not added again, nor counted as ours. A list, policy or
// file that only our removals leave empty goes with them. Host names compare
// in any case, files exactly. Throws std::runtime_error, saying what is wrong,
// when current is not a policies file these lists can be merged into: the
// file is then left as it is.
FirefoxPolicyChange plan_firefox_policies(const std::optional<std::string>& current,
                                          const FirefoxEntries& ours, const FirefoxEntries& wanted);

// Our record of which entries are ours, as kept in a file of its own.
std::string firefox_record_text(const FirefoxEntries& ours);

struct FirefoxRecordReading {
  FirefoxEntries ours;
  std::vector<std::string> dropped;  // why each entry left out is no entry of ours
};

// The record read back: a host name or file that this product would not have
// written (someone edited the record) is left out with its reason, so that it
// is neither spread nor taken out of the administrator's lists. Throws
// std::runtime_error when the text is no record at all.
FirefoxRecordReading firefox_record_of(std::string_view text);

// Whether path is a certificate file we would list: absolute, in plain text.
bool is_certificate_path(std::string_view path);

}  // namespace site_policy
