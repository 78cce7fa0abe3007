/*
 * Checks platform::is_temporary_accept_error against a table of error codes, each wrapped in a
 * given category and paired with the answer expected.
 */
#include "platform/accept_errors.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <cerrno>

namespace {

struct Case {
  int code;
  const boost::system::error_category& category;
  bool temporary;
};

TEST(AcceptErrors, OnlyTheSystemsPassingFailuresAreTemporary) {
  const auto& system = boost::asio::error::get_system_category();
  const auto& generic = boost::system::generic_category();
  const auto& misc = boost::asio::error::get_misc_category();
  // The same number counts only in the system category: EMFILE or ECONNRESET under the generic or
  // misc category must come back false, so the category is part of the answer.
  const Case cases[] = {
      {EMFILE, system, true},    {ENFILE, system, true},       {ENOBUFS, system, true},
      {ENOMEM, system, true},    {ECONNABORTED, system, true}, {ECONNRESET, system, true},
      {EINTR, system, true},     {EAGAIN, system, true},       {ETIMEDOUT, system, true},
      {EPROTO, system, true},    {EBADF, system, false},       {EINVAL, system, false},
      {ENOTSOCK, system, false}, {EMFILE, generic, false},     {ECONNRESET, generic, false},
      {EMFILE, misc, false},
  };
  for (const Case& c : cases) {
    // The message names the category and the code so that a failing row can be found.
    EXPECT_EQ(platform::is_temporary_accept_error(boost::system::error_code(c.code, c.category)),
              c.temporary)
        << c.category.name() << " " << c.code;
  }
}

}  // namespace
