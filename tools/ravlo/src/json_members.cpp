/*
 * Serialises a JSON object compactly as ASCII and strips its outer braces, leaving only the member
 * list.
 */
#include "json_members.hpp"

namespace ravlo {

std::string object_members(const nlohmann::ordered_json& object) {
  constexpr int kCompact = -1;
  constexpr bool kEnsureAscii = true;
  std::string text =
      object.dump(kCompact, ' ', kEnsureAscii, nlohmann::ordered_json::error_handler_t::replace);
  // An empty object, "{}", leaves an empty string.
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

}  // namespace ravlo
