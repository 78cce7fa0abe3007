/*
 * Checks the case-insensitive, order-keeping header list, the ResponseWriter rule that the first
 * write fixes the head, and how append_field_text cleans field values for the wire.
 */
#include "http/headers.hpp"

#include <gtest/gtest.h>

#include "http/response_writer.hpp"

namespace {

TEST(Headers, NamesCompareWithoutCaseAndKeepOrder) {
  http::Headers h;
  h.add("Access-Control-Allow-Origin", "*");
  h.add("access-control-allow-origin", "again");
  h.add("Content-Type", "a");
  // add appends under names compared without case, so both values are found under any spelling.
  EXPECT_EQ(h.values("ACCESS-CONTROL-ALLOW-ORIGIN").size(), 2u);
  h.set("content-type", "b");
  h.set("access-control-allow-origin", "once");
  // set collapses every value of a name into one and keeps the place of its first occurrence, so
  // the origin field stays at index 0.
  ASSERT_EQ(h.fields().size(), 2u);
  EXPECT_EQ(h.fields()[0].second, "once");
  EXPECT_EQ(h.get("Content-Type"), "b");
  h.remove("CONTENT-TYPE");
  EXPECT_FALSE(h.has("content-type"));
}

TEST(ResponseWriter, HeadIsFixedByTheFirstWrite) {
  http::ResponseWriter w;
  w.header().set("Content-Type", "text/x");
  w.write("abc");
  w.header().set("Content-Type", "late");
  // Both the late set and write_header(500) are ignored, because write("abc") already committed a
  // 200 with the earlier Content-Type.
  w.write_header(500);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.committed_header().get("Content-Type"), "text/x");
  EXPECT_EQ(w.body(), "abc");
}

TEST(FieldText, LineBreaksAndNulBecomeBlanksAndAllElseStays) {
  struct Case {
    std::string_view text;
    std::string_view on_wire;
  };
  // CR, LF and NUL each become one space, so "\r\n" turns into two spaces and no new field line
  // can start. Tab and DEL pass through unchanged.
  const Case cases[] = {
      {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
      {"", ""},
      {"a\r\nSet-Cookie: x", "a  Set-Cookie: x"},
      {"\n", " "},
      {std::string_view("a\0b", 3), "a b"},
      {"tab\tand \x7f stay", "tab\tand \x7f stay"},
  };
  for (const Case& c : cases) {
    // The "kept:" prefix shows the text is appended, not assigned.
    std::string out = "kept:";
    http::append_field_text(out, c.text);
    EXPECT_EQ(out, "kept:" + std::string(c.on_wire));
  }
}

}  // namespace
