#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace site_policy {

// The list policies that let a site's pages reach this workstation's loopback
// address without the browser asking: the loopback one of Chrome and Edge
// 146 and later, and the wider local-network one they read since 139 (Edge
// 140), which later versions still honour below it.
inline constexpr std::array<std::string_view, 2> allowed_site_policies = {
    "LoopbackNetworkAllowedForUrls", "LocalNetworkAccessAllowedForUrls"};

struct Browser {
  std::string_view name;
  std::string_view linux_managed_folder;  // under the file system's root
  std::string_view windows_policy_key;    // under HKEY_LOCAL_MACHINE
};

// The Chromium family: each reads managed policies from a folder of JSON
// files on Linux and from a registry key on Windows.
inline constexpr std::array<Browser, 3> browsers = {{
    {"Google Chrome", "etc/opt/chrome/policies/managed", "SOFTWARE\\Policies\\Google\\Chrome"},
    {"Microsoft Edge", "etc/opt/edge/policies/managed", "SOFTWARE\\Policies\\Microsoft\\Edge"},
    {"Chromium", "etc/chromium/policies/managed", "SOFTWARE\\Policies\\Chromium"},
}};

// "Google Chrome, Microsoft Edge, Chromium and Firefox", for what the
// programs say: Firefox takes the sites' host names (see firefox_policies.hpp).
inline std::string browser_names() {
  std::string names;
  for (const Browser& browser : browsers) names += std::string(browser.name) + ", ";
  names.resize(names.size() - 2);
  return names + " and Firefox";
}

// Our own file in each Linux folder; every other file there is someone else's.
inline constexpr std::string_view policy_file_name = "labelserver-allowed-sites.json";

// Our file's text: each of allowed_site_policies listing origins.
std::string policy_file_text(const std::vector<std::string>& origins);

struct PolicyFileReading {
  std::vector<std::string> origins;  // canonical, each once, in the file's order
  std::vector<std::string> dropped;  // why each entry left out is no origin of ours
};

// The origins our file lists. An entry that is not an origin this product
// approves (someone edited the file: "*", a path) is left out with its reason,
// so that it is never written again nor copied into another browser's file.
// Throws std::runtime_error when the text is not such a file at all.
PolicyFileReading origins_in_policy_file(std::string_view text);

// Whether a policy file's text (anyone's) sets one of allowed_site_policies.
bool sets_allowed_site_policy(std::string_view text);

}  // namespace site_policy
