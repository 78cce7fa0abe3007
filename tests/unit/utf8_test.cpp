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

// Whole texts to UTF-16 under one policy or the other. Where a row holds for
// both, it says so once for each; the Windows command line uses `maximal`.
struct ConversionCase {
  const char* what;
  text::MalformedUtf8 policy;
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf8, ConvertsToUtf16WithAsManyReplacementsAsThePolicyGives) {
  const ConversionCase cases[] = {
      {"empty", maximal, "", u""},
      {"empty", announced, "", u""},
      {"ASCII", maximal, "Ravlo.exe print", u"Ravlo.exe print"},
      {"NUL", maximal, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"every length", maximal, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       u"a\u00E9\u20AC\U0001F600"},
      {"every length", announced, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       u"a\u00E9\u20AC\U0001F600"},
      {"a noncharacter is valid", maximal, "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF",
       u"\u00E9\u20AC\uFFFF"},
      {"a four-byte sequence alone", maximal, "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"largest code point", maximal, "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"smallest of each length", maximal, "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80",
       u"\u0080\u0800\U00010000"},
      {"stray continuation byte", maximal, "\x80", u"\uFFFD"},
      {"two stray continuation bytes", maximal, "\xBF\x80", u"\uFFFD\uFFFD"},
      {"overlong NUL", maximal, "\xC0\x80", u"\uFFFD\uFFFD"},
      {"overlong NUL", announced, "\xC0\x80", u"\uFFFD"},
      {"overlong slash", maximal, "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong from C1", maximal, "\xC1\xBF", u"\uFFFD\uFFFD"},
      {"overlong three-byte form", maximal, "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong four-byte form", maximal, "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", maximal, "a\xED\xA0\x80z", u"a\uFFFD\uFFFD\uFFFDz"},
      {"encoded surrogate", announced, "a\xED\xA0\x80z", u"a\uFFFDz"},
      {"encoded high surrogate", maximal, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded low surrogate", maximal, "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", maximal, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", announced, "\xF4\x90\x80\x80", u"\uFFFD"},
      {"lead of values past U+10FFFF", maximal, "\xF5\x80", u"\uFFFD\uFFFD"},
      {"bytes that never start a sequence", maximal, "\xFE\xFF", u"\uFFFD\uFFFD"},
      {"cut short at the end", maximal, "\xE2\x82", u"\uFFFD"},
      {"four-byte cut short at the end", maximal, "\xF0\x9F\x98", u"\uFFFD"},
      {"cut short by ASCII", maximal,
       "\xE2\x82"
       "A",
       u"\uFFFDA"},
      {"cut short, then a valid sequence", maximal, "\xE2\x82\xC3\xA9", u"\uFFFD\u00E9"},
      {"cut short, then a valid sequence", announced, "\xE2\x82\xC3\xA9", u"\uFFFD\u00E9"},
      // The byte that breaks a sequence starts afresh.
      {"two-byte lead cut short by a lead", maximal,
       "\xC3"
       "\xC3\xA9",
       u"\uFFFD\u00E9"},
      {"four-byte lead cut short by a lead", maximal,
       "\xF0\x9F"
       "\xF0\x9F\x98\x80",
       u"\uFFFD\U0001F600"},
      // The example the Unicode Standard gives for this practice.
      {"the Unicode Standard's example", maximal,
       "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.policy == maximal ? " (maximal)" : " (announced)"));
    EXPECT_EQ(text::utf8_to_utf16(c.utf8, c.policy), c.utf16);
  }
}

}  // namespace
