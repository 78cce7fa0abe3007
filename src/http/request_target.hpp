#pragma once

#include <string_view>

#include "http/request.hpp"

namespace http {

// Fills in raw_path, raw_query and the decoded path of `request` from a
// request-target in origin form ("/a/b?q") or absolute form (of which only the
// path and query count). False when the target has no usable path or its path
// holds a malformed escape; such a request gets 400.
bool split_target(std::string_view target, Request& request);

}  // namespace http
