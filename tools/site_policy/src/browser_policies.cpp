#include "browser_policies.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace site_policy {

std::string policy_file_text(const std::vector<std::string>& origins) {
  nlohmann::ordered_json file = nlohmann::ordered_json::object();
  for (std::string_view policy : allowed_site_policies) file[std::string(policy)] = origins;
  return file.dump(2) + "\n";
}

std::vector<std::string> origins_in_policy_file(std::string_view text) {
  nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
  if (!file.is_object()) throw std::runtime_error("it is not a JSON object");
  std::vector<std::string> origins;
  for (std::string_view policy : allowed_site_policies) {
    auto list = file.find(std::string(policy));
    if (list == file.end()) continue;
    if (!list->is_array()) throw std::runtime_error(std::string(policy) + " is not a list");
    for (const nlohmann::json& entry : *list) {
      if (!entry.is_string()) throw std::runtime_error(std::string(policy) + " holds a non-text");
      std::string origin = entry.get<std::string>();
      if (std::find(origins.begin(), origins.end(), origin) == origins.end()) {
        origins.push_back(std::move(origin));
      }
    }
  }
  return origins;
}

bool sets_allowed_site_policy(std::string_view text) {
  nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
  if (!file.is_object()) return false;
  return std::any_of(allowed_site_policies.begin(), allowed_site_policies.end(),
                     [&](std::string_view policy) { return file.contains(std::string(policy)); });
}

}  // namespace site_policy
