/*
 * Feeds http::detect_content_type byte strings and compares the media type it names, exactly and
 * with any charset parameter. Tests go by kind: HTML openings, other documents and byte-order
 * marks, images, audio and video, MP4 file-type boxes, fonts and archives, the text-or-binary
 * fallback and the 512-byte window. Each builds a list of cases and hands it to expect_types.
 */
#include "http/content_sniffing.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

constexpr const char* html = "text/html; charset=utf-8";
constexpr const char* text = "text/plain; charset=utf-8";
constexpr const char* binary = "application/octet-stream";

// The data is a std::string, and the cases build it with the s suffix, so that NULs inside a
// signature are kept rather than ending the literal.
struct Case {
  std::string data;
  const char* type;
};

void expect_types(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // PrintToString escapes unprintable bytes, so a failing binary case can be read in the output.
    EXPECT_EQ(http::detect_content_type(c.data), c.type) << ::testing::PrintToString(c.data);
  }
}

TEST(ContentSniffing, HtmlOpeningsAfterWhiteSpaceInAnyCase) {
  // Blanks before the opening are skipped (space, tab, LF, CR, FF) and the tag name matches in any
  // case, but only the listed openings count: "<h1>" is HTML, while "<h2>" is not.
  expect_types({
      {"<!DOCTYPE HTML PUBLIC>", html},
      {" \t\n\r\x0c<!doctype html>", html},
      {"<html>", html},
      {"<HtMl lang=en>", html},
      {"<head>", html},
      {"<script>", html},
      {"<iframe src=x>", html},
      {"<h1>", html},
      {"<div>", html},
      {"<font>", html},
      {"<table>", html},
      {"<a href=x>", html},
      {"<style>", html},
      {"<title>", html},
      {"<b>", html},
      {"<body>", html},
      {"<br>", html},
      {"<p>", html},
      {"<!-- comment", html},
      {"<!-->", html},
      // The opening must be followed by a blank or ">".
      {"<html", text},
      {"<htmlx>", text},
      {"<br/>", text},
      {"<h2>", text},
      {"<p\n>", text},
      // VT is not skipped as white space, and it is a binary byte.
      {"\x0b<html>", binary},
      {"x<html>", text},
  });
}

TEST(ContentSniffing, DocumentsAndTextEncodings) {
  // "<?xml" may follow blanks but is matched in lower case only, and "%PDF" must be at the very
  // start, as " %PDF-1.7" falls back to text.
  expect_types({
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"\n  <?xml", "text/xml; charset=utf-8"},
      {"<?XML", text},
      {"%PDF-1.7\n", "application/pdf"},
      {" %PDF-1.7", text},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      // A mark must be followed by at least one more byte of text.
      {"\xFE\xFF", text},
  });
}

TEST(ContentSniffing, Images) {
  // "BM" alone is enough for a bitmap, and only the 87a and 89a forms of GIF match.
  expect_types({
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"BM", "image/bmp"},
      {"BMW is a car", "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a\x01\x00"s, "image/gif"},
      {"GIF88a", text},
      {"RIFF\x10\x20\x30\x40WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1a\n\x00\x00"s, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
  });
}

TEST(ContentSniffing, AudioAndVideo) {
  // "OggS" needs a zero fifth byte; with \x01 there no signature matches, and the fallback finds a
  // binary byte.
  expect_types({
      {".snd\x00\x00"s, "audio/basic"},
      {"FORM\x01\x02\x03\x04"
       "AIFF"s,
       "audio/aiff"},
      {"ID3\x03", "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"OggS\x01", binary},
      {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"RIFF\x01\x02\x03\x04"
       "AVI LIST"s,
       "video/avi"},
      {"RIFF\x01\x02\x03\x04WAVEfmt "s, "audio/wave"},
      {"\x1A\x45\xDF\xA3\x01", "video/webm"},
  });
}

TEST(ContentSniffing, Mp4ByItsFileTypeBox) {
  // The first four bytes give the box size: 0x18 is 24, the whole data. A size of 0x1C (28)
  // overruns the 24 bytes given, and 0x15 (21) is not a multiple of four.
  expect_types({
      // Major brand.
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00isommp42"s,
       "video/mp4"},
      // A compatible brand after the version.
      {"\x00\x00\x00\x14"
       "ftypisom\x00\x00\x02\x00mp41"s,
       "video/mp4"},
      // Bytes 12 to 15 are the version, never a brand.
      {"\x00\x00\x00\x10"
       "ftypisommp41"s,
       binary},
      // The box must fit in the data and be a whole number of words.
      {"\x00\x00\x00\x1C"
       "ftypmp42\x00\x00\x00\x00isommp42"s,
       binary},
      {"\x00\x00\x00\x15"
       "ftypmp42\x00\x00\x00\x00isommp42x"s,
       binary},
      {"\x00\x00\x00\x18"
       "ftypqt  \x00\x00\x00\x00qt  qt  "s,
       binary},
  });
}

TEST(ContentSniffing, FontsArchivesAndWasm) {
  // The embedded-font mark "LP" counts at offset 34, not 33; gzip needs method byte 08, and RAR
  // only versions 00 and 01.
  expect_types({
      {std::string(34, 'x') + "LP", "application/vnd.ms-fontobject"},
      {std::string(33, 'x') + "LP", text},
      {"\x00\x01\x00\x00\x00\x0A"s, "font/ttf"},
      {"OTTO\x00\x0A"s, "font/otf"},
      {"ttcf\x00\x01"s, "font/collection"},
      {"wOFF\x00\x01"s, "font/woff"},
      {"wOF2\x00\x01"s, "font/woff2"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"\x1F\x8B\x07\x00"s, binary},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00\x33"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x02\x00"s, binary},
      // 7-Zip has no signature of its own in the table.
      {"7z\xBC\xAF\x27\x1C\x00\x04"s, binary},
      {"\x00"
       "asm\x01\x00\x00\x00"s,
       "application/wasm"},
  });
}

TEST(ContentSniffing, TextUnlessABinaryByteAppears) {
  // Empty data and ESC, DEL and high bytes (valid UTF-8 or not) stay text.
  expect_types({
      {"", text},
      {"callback_print({\"srv_version\":\"1.5\",\"status\":\"1\", \"a\":\"b\"})", text},
      {"tab\tlf\ncr\rff\x0c", text},
      {"escape \x1b is text", text},
      {"del \x7f and UTF-8 \xC3\xA9", text},
      {"invalid UTF-8 \xFF\xFE still text", text},
      {"nul \x00"s, binary},
      {"\x08", binary},
      {"\x0b", binary},
      {"\x0e", binary},
      {"\x1a", binary},
      {"\x1c", binary},
      {"\x1f", binary},
  });
}

TEST(ContentSniffing, OnlyTheFirst512BytesCount) {
  // A NUL at index 511 is seen and one at 512 is not; 506 blanks put the closing ">" at index 511,
  // while 507 push it to 512.
  expect_types({
      {std::string(512, 'a') + '\0', text},
      {std::string(511, 'a') + '\0', binary},
      {std::string(512, ' ') + "<html>", text},
      {std::string(506, ' ') + "<html>", html},
      // The byte that ends the tag falls past the limit.
      {std::string(507, ' ') + "<html>", text},
  });
}

}  // namespace
