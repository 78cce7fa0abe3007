/*
 * Checks that http::status_text maps standard and less common HTTP status codes to their reason
 * phrases. It also checks that unknown codes give an empty string, including gaps inside the 1xx
 * to 5xx ranges, 600 and negative numbers.
 */
#include "http/status_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(StatusText, ReasonPhrases) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {100, "Continue"},
      {200, "OK"},
      {203, "Non-Authoritative Information"},
      {301, "Moved Permanently"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {404, "Not Found"},
      {413, "Request Entity Too Large"},
      {418, "I'm a teapot"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {505, "HTTP Version Not Supported"},
      {511, "Network Authentication Required"},
  };
  // Each failure is tagged with its code, so the failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(http::status_text(c.code), c.text) << c.code;
}

TEST(StatusText, UnknownCodesHaveNone) {
  for (int code : {0, 99, 209, 306, 419, 509, 600, -1})
    EXPECT_EQ(http::status_text(code), "") << code;
}

}  // namespace
