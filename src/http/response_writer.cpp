/*
 * Records the status and body; the first write or write_header fixes the status and locks the
 * headers.
 */
#include "http/response_writer.hpp"

namespace http {

void ResponseWriter::write_header(int status) {
  if (status_ != 0) return;
  status_ = status;
  committed_ = true;
}

void ResponseWriter::write(std::string_view bytes) {
  if (status_ == 0) write_header(200);
  body_.append(bytes);
}

}  // namespace http
