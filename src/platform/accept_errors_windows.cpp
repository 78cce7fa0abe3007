#ifdef _WIN32

#include <windows.h>
#include <winsock2.h>

#include <boost/asio/error.hpp>

#include "platform/accept_errors.hpp"

namespace platform {

bool is_temporary_accept_error(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case WSAEMFILE:
    case WSAENOBUFS:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAEINTR:
    case WSAEWOULDBLOCK:
    case WSAETIMEDOUT:
    case ERROR_NETNAME_DELETED:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ec.category() == boost::asio::error::get_system_category();
    default:
      return false;
  }
}

std::string_view accept_call_name() {
  return "acceptex";
}

}  // namespace platform

#endif
