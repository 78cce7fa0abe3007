/*
 * Builds and reads the JSON policy file that lists allowed origins under each name in
 * allowed_site_policies, and tells whether any JSON text sets one of those policies. Reading
 * passes each entry through parse_site_origin, keeps each accepted canonical origin once, and
 * notes why the others were dropped.
 */
#include "browser_policies.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <variant>

#include "site_origin.hpp"

namespace site_policy {

std::string policy_file_text(const std::vector<std::string>& origins) {
  // ordered_json keeps the policies in the array's order; every policy gets the same list, and
  // dump(2) indents by two spaces.
  nlohmann::ordered_json file = nlohmann::ordered_json::object();
  for (std::string_view policy : allowed_site_policies) file[std::string(policy)] = origins;
  return file.dump(2) + "\n";
}

PolicyFileReading origins_in_policy_file(std::string_view text) {
  // Parsing without exceptions turns bad JSON into a discarded value, which fails is_object and
  // leads to this function's own error.
  nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
  if (!file.is_object()) throw std::runtime_error("it is not a JSON object");
  PolicyFileReading reading;
  std::vector<std::string>& origins = reading.origins;
  for (std::string_view policy : allowed_site_policies) {
    auto list = file.find(std::string(policy));
    if (list == file.end()) continue;
    if (!list->is_array()) throw std::runtime_error(std::string(policy) + " is not a list");
    for (const nlohmann::json& entry : *list) {
      if (!entry.is_string()) throw std::runtime_error(std::string(policy) + " holds a non-text");
      OriginParse parsed = parse_site_origin(entry.get<std::string>());
      if (auto* refused = std::get_if<RefusedOrigin>(&parsed)) {
        reading.dropped.push_back(std::string(policy) + ": " + refused->reason);
        continue;
      }
      std::string& origin = std::get<SiteOrigin>(parsed).text;
      // An origin listed under both policies, or twice, is kept once at its first position.
      if (std::find(origins.begin(), origins.end(), origin) == origins.end()) {
        origins.push_back(std::move(origin));
      }
    }
  }
  return reading;
}

bool sets_allowed_site_policy(std::string_view text) {
  nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
  // Unparsable text or a non-object counts as setting no policy.
  if (!file.is_object()) return false;
  return std::any_of(allowed_site_policies.begin(), allowed_site_policies.end(),
                     [&](std::string_view policy) { return file.contains(std::string(policy)); });
}

}  // namespace site_policy
