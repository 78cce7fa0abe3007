/*
 * Checks that http::error_reply throws away the head a handler had prepared, commits a plain-text
 * head with the given status, and writes the message followed by a line feed.
 */
#include "http/error_reply.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ErrorReply, ReplacesTheHeadAndWritesTheTextWithALineFeed) {
  http::ResponseWriter w;
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.header().set("Content-Length", "99");
  w.header().add("Access-Control-Allow-Origin", "*");

  http::error_reply(w, "404 page not found", 404);

  const http::Headers& h = w.committed_header();
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "404 page not found\n");
  // A leftover Content-Length of 99 would misframe the new 19-byte body, so it must be gone.
  EXPECT_FALSE(h.has("Content-Length"));
  EXPECT_EQ(h.values("Content-Type"), std::vector<std::string_view>{"text/plain; charset=utf-8"});
  EXPECT_EQ(h.get("X-Content-Type-Options"), "nosniff");
  // Headers it does not own are left alone.
  EXPECT_EQ(h.get("Access-Control-Allow-Origin"), "*");
}

}  // namespace
