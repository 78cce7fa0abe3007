/*
 * These tests check that parse_query splits a raw query on '&' into name/value pairs kept in their
 * order, decoding '+' and percent escapes. They also check that it skips empty pieces and drops
 * any piece it cannot decode or that holds ';', and that join_values concatenates all values of
 * one name.
 */
#include "http/query.hpp"

#include <gtest/gtest.h>

namespace {

using http::join_values;
using http::parse_query;
using Pairs = http::QueryParameters;

TEST(Query, ParsesPiecesInOrder) {
  const struct {
    const char* query;
    Pairs expected;
  } cases[] = {
      {"", {}},
      {"version=1&settings=a", {{"version", "1"}, {"settings", "a"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"a", {{"a", ""}}},
      {"a=", {{"a", ""}}},
      {"=v", {{"", "v"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=c+d%20e", {{"a b", "c d e"}}},
      {"%76ersion=%31", {{"version", "1"}}},
      {"x=%26%3D%3B", {{"x", "&=;"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_query(c.query), c.expected) << c.query;
}

TEST(Query, DropsOnlyTheMalformedPieces) {
  const struct {
    const char* query;
    Pairs expected;
  } cases[] = {
      {"a=1;b=2&c=3", {{"c", "3"}}},
      {"a=1&b;&c=3", {{"a", "1"}, {"c", "3"}}},
      {"bad%zz=1&version=2", {{"version", "2"}}},
      {"version=%2&settings=x", {{"settings", "x"}}},
      {"a=%&b=%4&c=ok", {{"c", "ok"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_query(c.query), c.expected) << c.query;
}

TEST(Query, JoinsEveryValueOfANameWithNothingBetween) {
  // Names match case-sensitively, so "Version=x" is left out, and the empty last value adds
  // nothing: "1" + "2" gives "12".
  const Pairs p = parse_query("version=1&settings=a&version=2&Version=x&version=");
  EXPECT_EQ(join_values(p, "version"), "12");
  EXPECT_EQ(join_values(p, "settings"), "a");
  EXPECT_EQ(join_values(p, "absent"), "");
}

}  // namespace
