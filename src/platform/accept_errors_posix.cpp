/*
 * Supplies, for POSIX systems, the errno values of accept failures that pass and the name of the
 * accept call.
 */
#include <cerrno>

#include "platform/accept_error_codes.hpp"
#include "platform/accept_errors.hpp"

namespace platform {

std::span<const int> temporary_accept_error_codes() {
  static constexpr int codes[] = {EMFILE,     ENFILE, ENOBUFS, ENOMEM,    ECONNABORTED,
                                  ECONNRESET, EINTR,  EAGAIN,  ETIMEDOUT, EPROTO};
  return codes;
}

std::string_view accept_call_name() {
  return "accept4";
}

}  // namespace platform
