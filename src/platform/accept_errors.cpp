/*
 * Matches an accept failure's code against this platform's list of codes that pass.
 */
#include "platform/accept_errors.hpp"

#include <algorithm>
#include <boost/asio/error.hpp>

#include "platform/accept_error_codes.hpp"

namespace platform {

bool is_temporary_accept_error(const boost::system::error_code& ec) {
  // Only system codes are compared, since a code of another category could share its number with a
  // listed one.
  if (ec.category() != boost::asio::error::get_system_category()) return false;
  const std::span<const int> codes = temporary_accept_error_codes();
  return std::find(codes.begin(), codes.end(), ec.value()) != codes.end();
}

}  // namespace platform
