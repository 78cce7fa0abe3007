/*
 * Tests the conversions between UTF-8 std::string and UTF-16 std::u16string. Valid text of every
 * encoded length must round-trip exactly. Malformed UTF-8 must become U+FFFD while the text after
 * it survives, and unpaired UTF-16 surrogates must come out as the UTF-8 form of U+FFFD.
 */
#include "utf16.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ravlo {
namespace {

struct RoundTrip {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf16, ConvertsEveryLengthOfSequenceBothWays) {
  // The cases sit at the edges of each encoded length, around the surrogate range and at U+10FFFF;
  // explicit lengths keep the embedded NUL.
  const RoundTrip cases[] = {
      {"empty", "", u""},
      {"ASCII with a NUL and DEL", std::string("a\0b\x7f", 4), std::u16string(u"a\0b\x7f", 4)},
      {"two bytes", "\xc3\x89tiquette", u"\u00c9tiquette"},
      {"largest two-byte", "\xdf\xbf", u"\u07ff"},
      {"three bytes", "\xe2\x80\x93 \xe6\x97\xa5", u"\u2013 \u65e5"},
      {"last before surrogates and first after", "\xed\x9f\xbf\xee\x80\x80", u"\ud7ff\ue000"},
      {"largest BMP", "\xef\xbf\xbf", u"\uffff"},
      {"four bytes become a surrogate pair", "\xf0\x9f\x8f\xb7", u"\U0001F3F7"},
      {"largest code point", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16);
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
  }
}

// One bad sequence gives one replacement, and decoding starts again at the next byte, so the ASCII
// after a cut-short lead byte is kept; two bytes that never start a sequence give two
// replacements.
TEST(Utf16, ReplacesInvalidUtf8WithoutLosingWhatFollows) {
  const struct {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"stray continuation byte", "a\x80z", u"a\ufffdz"},
      {"lead byte cut short by ASCII", "a\xc3z", u"a\ufffdz"},
      {"lead byte at the end", "a\xe2\x80", u"a\ufffd"},
      {"overlong two-byte NUL", "\xc0\x80z", u"\ufffdz"},
      {"overlong three-byte slash", "\xe0\x80\xafz", u"\ufffdz"},
      {"encoded surrogate", "\xed\xa0\x80z", u"\ufffdz"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80z", u"\ufffdz"},
      {"byte that never starts a sequence", "\xff\xfez", u"\ufffd\ufffdz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16);
  }
}

// Each surrogate without its partner is replaced on its own, so a reversed pair gives two
// replacements.
TEST(Utf16, ReplacesUnpairedSurrogates) {
  const struct {
    const char* what;
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {"lone high surrogate", u"a\xd83cz", "a\xef\xbf\xbdz"},
      {"lone low surrogate", u"a\xdff7z", "a\xef\xbf\xbdz"},
      {"high surrogate at the end", u"a\xd83c", "a\xef\xbf\xbd"},
      {"pair in the wrong order", u"\xdff7\xd83c", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
  }
}

}  // namespace
}  // namespace ravlo
