#pragma once

#include <string_view>

#include "http/response_writer.hpp"

namespace http {

// The standard plain-text error reply, shared by the server and the handlers:
// the text followed by a line feed, marked so that browsers do not sniff it
// into something else.
void error_reply(ResponseWriter& w, std::string_view text, int status);

}  // namespace http
