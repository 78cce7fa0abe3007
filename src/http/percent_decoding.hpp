#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

// Replaces each "%XY" escape by the byte it names. With plus_is_blank, as in
// query strings, "+" stands for a blank too. Gives nothing when a "%" is not
// followed by two hexadecimal digits, so callers can drop the malformed piece.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_blank);

}  // namespace http
