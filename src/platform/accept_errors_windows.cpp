/*
 * Supplies, for Windows, the error codes of accept failures that pass and the name of the accept
 * call that error texts use.
 */
#include <windows.h>
#include <winsock2.h>

#include "platform/accept_error_codes.hpp"
#include "platform/accept_errors.hpp"

namespace platform {

std::span<const int> temporary_accept_error_codes() {
  // Winsock codes and plain Win32 codes sit in one list, and the lookup compares the number alone,
  // so a code of either kind matches.
  static constexpr int codes[] = {WSAEMFILE,
                                  WSAENOBUFS,
                                  WSAECONNABORTED,
                                  WSAECONNRESET,
                                  WSAEINTR,
                                  WSAEWOULDBLOCK,
                                  WSAETIMEDOUT,
                                  ERROR_NETNAME_DELETED,
                                  ERROR_NOT_ENOUGH_MEMORY,
                                  ERROR_OUTOFMEMORY};
  return codes;
}

std::string_view accept_call_name() {
  return "acceptex";
}

}  // namespace platform
