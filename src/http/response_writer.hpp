#pragma once

#include <string>
#include <string_view>

#include "http/headers.hpp"

namespace http {

// What a handler may do to its response. Everything is kept until the handler
// returns; the connection then applies the reply rules (reply_rules.hpp) and
// puts the response on the wire in its protocol's framing.
class ResponseWriter {
 public:
  // The header fields; changes after the first write or write_header are
  // ignored on the wire, as in any server that streams its head.
  Headers& header() { return committed_ ? ignored_ : headers_; }

  // Sets the status once; later calls are ignored. The first write implies 200.
  void write_header(int status);
  void write(std::string_view bytes);

  // For the connection, once the handler has returned.
  int status() const { return status_ == 0 ? 200 : status_; }
  const Headers& committed_header() const { return headers_; }
  Headers& committed_header() { return headers_; }
  std::string& body() { return body_; }
  const std::string& body() const { return body_; }

 private:
  Headers headers_;
  Headers ignored_;  // absorbs changes made after the status was fixed
  bool committed_ = false;
  int status_ = 0;
  std::string body_;
};

}  // namespace http
