/*
 * Pins http::percent_decode. Escapes in either hex case become bytes, including 00 and ff. Plus
 * becomes a blank only when the second argument is true, and any malformed escape turns the whole
 * result into nullopt.
 */
#include "http/percent_decoding.hpp"

#include <gtest/gtest.h>

namespace {

using http::percent_decode;

TEST(PercentDecoding, DecodesEscapesOfEitherCase) {
  EXPECT_EQ(percent_decode("a%20b%2fc%2F%7e", false), "a b/c/~");
  EXPECT_EQ(percent_decode("%00%ff", false), std::string("\x00\xff", 2));
  EXPECT_EQ(percent_decode("", false), "");
}

TEST(PercentDecoding, PlusIsABlankOnlyWhenAsked) {
  EXPECT_EQ(percent_decode("a+b%2B", true), "a b+");
  EXPECT_EQ(percent_decode("a+b%2B", false), "a+b+");
}

TEST(PercentDecoding, RejectsAPercentWithoutTwoHexDigits) {
  for (const char* bad : {"%", "a%", "%4", "a%4", "%g0", "%0g", "%%41", "ok%2"}) {
    EXPECT_EQ(percent_decode(bad, true), std::nullopt) << bad;
  }
}

// Decoding is one pass: "%25" becomes "%", and that "%" is not joined with the "41" after it into
// a new escape.
TEST(PercentDecoding, DecodedPercentIsNotReadAgain) {
  EXPECT_EQ(percent_decode("%2541", false), "%41");
}

}  // namespace
