#ifndef _WIN32

#include <boost/asio/error.hpp>
#include <cerrno>

#include "platform/accept_errors.hpp"

namespace platform {

bool is_temporary_accept_error(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case EINTR:
    case EAGAIN:
    case ETIMEDOUT:
    case EPROTO:
      return ec.category() == boost::asio::error::get_system_category();
    default:
      return false;
  }
}

std::string_view accept_call_name() {
  return "accept4";
}

}  // namespace platform

#endif
