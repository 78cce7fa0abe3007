#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace ravlo {

// The service pastes our output into an object it has opened itself, so we print the members of
// `object` without its braces. The text is pure ASCII (everything else is escaped, invalid UTF-8
// becomes U+FFFD), so it never holds a raw line break or a character that ends the envelope.
std::string object_members(const nlohmann::ordered_json& object);

}  // namespace ravlo
