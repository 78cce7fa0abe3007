#pragma once

#include <string>
#include <string_view>

namespace http {

// The canonical form of a request path: rooted, without empty, "." or ".."
// segments, and with a trailing "/" kept where the path had one. ".." never
// climbs above the root.
std::string clean_path(std::string_view path);

}  // namespace http
