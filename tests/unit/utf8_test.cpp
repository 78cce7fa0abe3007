#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using text::MalformedUtf8;

constexpr auto maximal = MalformedUtf8::replace_maximal_subpart;
constexpr auto announced = MalformedUtf8::replace_announced_sequence;

// The first sequence of `bytes`, decoded under both policies: what each gives
// and how many bytes it takes.
struct Case {
  const char* what;
  std::string bytes;
  char32_t code_point;
  std::size_t maximal_length;
  std::size_t announced_length;
};

TEST(Utf8, DecodesTheFirstSequenceAsEachPolicySays) {
  constexpr char32_t bad = text::replacement_character;
  const Case cases[] = {
      {"ASCII", "az", U'a', 1, 1},
      {"NUL", std::string("\0z", 2), U'\0', 1, 1},
      {"smallest two-byte", "\xC2\x80", U'\u0080', 2, 2},
      {"largest two-byte", "\xDF\xBF", U'\u07FF', 2, 2},
      {"smallest three-byte", "\xE0\xA0\x80", U'\u0800', 3, 3},
      {"last before the surrogates", "\xED\x9F\xBF", U'\uD7FF', 3, 3},
      {"first after the surrogates", "\xEE\x80\x80", U'\uE000', 3, 3},
      {"a U+FFFD that is really there", "\xEF\xBF\xBD", bad, 3, 3},
      {"smallest four-byte", "\xF0\x90\x80\x80", U'\U00010000', 4, 4},
      {"largest code point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, 4},
      {"stray continuation byte", "\x80z", bad, 1, 1},
      {"byte that never starts a sequence", "\xFFz", bad, 1, 1},
      {"five-byte lead of old", "\xF8\x88\x80\x80\x80", bad, 1, 1},
      {"overlong two-byte NUL", "\xC0\x80z", bad, 1, 2},
      {"overlong two-byte from C1", "\xC1\xBFz", bad, 1, 2},
      {"overlong three-byte slash", "\xE0\x80\xAFz", bad, 1, 3},
      {"overlong four-byte", "\xF0\x8F\xBF\xBFz", bad, 1, 4},
      {"encoded high surrogate", "\xED\xA0\x80z", bad, 1, 3},
      {"encoded low surrogate", "\xED\xBF\xBFz", bad, 1, 3},
      {"just past U+10FFFF", "\xF4\x90\x80\x80z", bad, 1, 4},
      {"lead of values past U+10FFFF", "\xF5\x80\x80\x80z", bad, 1, 4},
      {"two-byte lead cut short by ASCII", "\xC3z", bad, 1, 1},
      {"three-byte sequence cut short by ASCII", "\xE2\x82z", bad, 2, 2},
      {"four-byte sequence cut short by a lead", "\xF0\x9F\x8F\xC3\xA9", bad, 3, 3},
      {"three-byte sequence at the end", "\xE2\x82", bad, 2, 2},
      {"four-byte lead at the end", "\xF0", bad, 1, 1},
      {"overlong and cut short", "\xE0\x80", bad, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only a U+FFFD written in the text itself is a valid one.
    const bool valid = c.code_point != bad || c.bytes == "\xEF\xBF\xBD";
    const text::Utf8Sequence m = text::decode_utf8(c.bytes, maximal);
    EXPECT_EQ(m.code_point, c.code_point);
    EXPECT_EQ(m.length, c.maximal_length);
    EXPECT_EQ(m.valid, valid);
    const text::Utf8Sequence a = text::decode_utf8(c.bytes, announced);
    EXPECT_EQ(a.code_point, c.code_point);
    EXPECT_EQ(a.length, c.announced_length);
    EXPECT_EQ(a.valid, valid);
  }
}

TEST(Utf8, ConvertsToUtf16WithAsManyReplacementsAsThePolicyGives) {
  const struct {
    const char* what;
    std::string utf8;
    std::u16string maximal;
    std::u16string announced;
  } cases[] = {
      {"empty", "", u"", u""},
      {"every length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E9\u20AC\U0001F600",
       u"a\u00E9\u20AC\U0001F600"},
      {"encoded surrogate", "a\xED\xA0\x80z", u"a\uFFFD\uFFFD\uFFFDz", u"a\uFFFDz"},
      {"overlong NUL", "\xC0\x80", u"\uFFFD\uFFFD", u"\uFFFD"},
      {"cut short, then a valid sequence", "\xE2\x82\xC3\xA9", u"\uFFFD\u00E9", u"\uFFFD\u00E9"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text::utf8_to_utf16(c.utf8, maximal), c.maximal);
    EXPECT_EQ(text::utf8_to_utf16(c.utf8, announced), c.announced);
  }
}

}  // namespace
