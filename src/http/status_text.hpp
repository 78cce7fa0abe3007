#pragma once

#include <string_view>

namespace http {

// The reason phrase of a status code, as sent on HTTP/1.x status lines;
// empty for a code without one.
std::string_view status_text(int code);

}  // namespace http
