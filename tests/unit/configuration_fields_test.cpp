#include "configuration_fields.hpp"

#include <gtest/gtest.h>

namespace {

using Fields = std::vector<std::string>;

TEST(ConfigurationFields, AsciiWhiteSpace) {
  const struct {
    std::string text;
    Fields fields;
  } cases[] = {
      {"", {}},
      {" \t\r\n\v\f", {}},
      {"127.0.0.1 8443 extra", {"127.0.0.1", "8443", "extra"}},
      {"127.0.0.1\r\n8443\r\n", {"127.0.0.1", "8443"}},
      {"  [::1]\t\t443  ", {"[::1]", "443"}},
      {"a\tb\nc\vd\fe\rf g", {"a", "b", "c", "d", "e", "f", "g"}},
      {std::string("a\0b c", 5), {std::string("a\0b", 3), "c"}},
      {"a\x1c"
       "b",
       {"a\x1c"
        "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_configuration_fields(c.text), c.fields) << c.text;
}

TEST(ConfigurationFields, UnicodeWhiteSpaceInUtf8Texts) {
  for (const char* space :
       {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"}) {
    EXPECT_EQ(split_configuration_fields(std::string("host") + space + "8443" + space),
              (Fields{"host", "8443"}))
        << space;
  }
  // Near neighbours that are not white space: zero-width space, the Mongolian
  // vowel separator, the word joiner and the byte-order mark.
  for (const char* other : {"\xE2\x80\x8B", "\xE1\xA0\x8E", "\xE2\x81\xA0", "\xEF\xBB\xBF"}) {
    const std::string text = std::string("host") + other + "8443";
    EXPECT_EQ(split_configuration_fields(text), Fields{text}) << other;
  }
}

TEST(ConfigurationFields, ByteOrderMarkStaysAtTheFrontOfTheHost) {
  EXPECT_EQ(split_configuration_fields("\xEF\xBB\xBF"
                                       "127.0.0.1\r\n8443\r\n"),
            (Fields{"\xEF\xBB\xBF"
                    "127.0.0.1",
                    "8443"}));
}

TEST(ConfigurationFields, InvalidUtf8BytesStayInTheirField) {
  const struct {
    std::string text;
    Fields fields;
  } cases[] = {
      // Bare bytes that would be white space as Latin-1 code points.
      {"a\x85"
       "b",
       {"a\x85"
        "b"}},
      {"a\xA0"
       "b 1",
       {"a\xA0"
        "b",
        "1"}},
      {"a\xFF\xFE b", {"a\xFF\xFE", "b"}},
      // Overlong and truncated forms of white space.
      {"a\xC0\xA0"
       "b",
       {"a\xC0\xA0"
        "b"}},
      {"a\xE0\x82\x85"
       "b",
       {"a\xE0\x82\x85"
        "b"}},
      {"a\xE3\x80 b", {"a\xE3\x80", "b"}},
      {"a\xE3\x80", {"a\xE3\x80"}},
      // A broken lead byte does not swallow the valid separator after it.
      {"a\xE2\xE2\x80\xA8"
       "b",
       {"a\xE2", "b"}},
      {"\xC2\xC2\xA0"
       "b",
       {"\xC2", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_configuration_fields(c.text), c.fields) << c.text;
}

}  // namespace
