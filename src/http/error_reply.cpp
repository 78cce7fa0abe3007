#include "http/error_reply.hpp"

namespace http {

void error_reply(ResponseWriter& w, std::string_view text, int status) {
  Headers& h = w.header();
  // A length set for some other body would no longer be true.
  h.remove("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.write_header(status);
  w.write(text);
  w.write("\n");
}

}  // namespace http
