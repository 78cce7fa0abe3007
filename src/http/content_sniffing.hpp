#pragma once

#include <cstddef>
#include <string_view>

namespace http {

// How much of a body the sniffer looks at.
inline constexpr std::size_t sniff_length = 512;

// The media type that a browser would infer from the first bytes of a body,
// after the WHATWG MIME Sniffing rules: known signatures first, then plain
// UTF-8 text when no binary byte appears, else "application/octet-stream".
std::string_view detect_content_type(std::string_view data);

}  // namespace http
