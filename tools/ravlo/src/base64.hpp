#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ravlo {

// Decodes base64 in the standard or the URL-safe alphabet; padding may be left off. Line breaks
// are skipped because wrapped base64 is common. Any other character, a blank included, makes
// the text invalid: a "+" that a query string turned into a blank must not print a corrupt
// label. Returns nothing for invalid text.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace ravlo
