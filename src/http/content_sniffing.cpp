/*
 * Guesses a body's media type from at most its first sniff_length bytes by trying fixed signature
 * lists in order, the first match winning. HTML tags and the XML opening are tried after leading
 * white space is skipped, while the binary signatures and the MP4 box test read the untrimmed
 * start. With no match, any binary byte in the trimmed data gives octet-stream, otherwise plain
 * UTF-8 text. Every result views a string literal, so it outlives the input.
 */
#include "http/content_sniffing.hpp"

#include <array>
#include <cstdint>

namespace http {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view html_type = "text/html; charset=utf-8";
constexpr std::string_view text_type = "text/plain; charset=utf-8";

bool is_white_space(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

// The byte after a tag name must be one of these, so "<p>" and "<p x" fit "<P" but "<pre>" does
// not.
bool is_tag_terminating(unsigned char b) {
  return b == ' ' || b == '>';
}

// Control bytes except tab, line feed, form feed, carriage return and 0x1B count as binary; bytes
// from 0x7F up never do.
bool is_binary(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// An HTML opening, matched without regard to the case of its letters and
// followed by a byte that ends a tag name.
bool matches_html(std::string_view data, std::string_view tag) {
  // One byte past the tag is needed for the terminator test, so data exactly as long as the tag
  // fails.
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    auto b = static_cast<unsigned char>(data[i]);
    const auto t = static_cast<unsigned char>(tag[i]);
    // Clearing bit 0x20 upper-cases an ASCII letter, so 'h' (0x68) becomes 'H' (0x48). It is done
    // only where the tag byte is an uppercase letter, so '!' and '-' compare exactly.
    if (t >= 'A' && t <= 'Z') b &= 0xDF;
    if (b != t) return false;
  }
  return is_tag_terminating(static_cast<unsigned char>(data[tag.size()]));
}

// Each pattern byte is compared with the data byte ANDed with its mask.
bool matches_masked(std::string_view data, std::string_view pattern, std::string_view mask) {
  // Data shorter than the pattern fails, even where its missing bytes would be masked out.
  if (data.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A zero mask byte lets any data byte fit, provided the pattern byte there is zero too.
    const auto masked = static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i]);
    if (masked != static_cast<unsigned char>(pattern[i])) return false;
  }
  return true;
}

// Reads a big-endian box size from bytes 0 to 3, which must be a multiple of four and fit within
// the data. It then looks for a four-byte entry starting "mp4" from offset 8. Example: size 24
// checks offsets 8, 16 and 20, while a size of 8 or less checks none and fails.
bool matches_mp4(std::string_view data) {
  if (data.size() < 12) return false;
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i]));
  };
  const std::uint32_t box_size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (std::size_t at = 8; at < box_size; at += 4) {
    // Bytes 12 to 15 are the major brand's version, not a brand.
    if (at == 12) continue;
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// Tags are uppercase because data letters are folded only against uppercase tag bytes, so "<html"
// and "<HtMl" both fit "<HTML". Each tag needs its own terminator, so "<body>" fails "<B" and goes
// on to match "<BODY".
constexpr std::array html_signatures{
    "<!DOCTYPE HTML"sv,
    "<HTML"sv,
    "<HEAD"sv,
    "<SCRIPT"sv,
    "<IFRAME"sv,
    "<H1"sv,
    "<DIV"sv,
    "<FONT"sv,
    "<TABLE"sv,
    "<A"sv,
    "<STYLE"sv,
    "<TITLE"sv,
    "<B"sv,
    "<BODY"sv,
    "<BR"sv,
    "<P"sv,
    "<!--"sv,
};

// A prefix test in which a zero mask byte leaves that data byte free, as for the four bytes after
// "RIFF" or "FORM".
struct MaskedSignature {
  std::string_view pattern;
  std::string_view mask;  // empty: every byte counts
  std::string_view type;
};

// In the order in which they are tried; the first match wins.
constexpr std::array binary_signatures{
    MaskedSignature{"%PDF-"sv, {}, "application/pdf"sv},
    MaskedSignature{"%!PS-Adobe-"sv, {}, "application/postscript"sv},

    MaskedSignature{"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"sv},
    MaskedSignature{"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"sv},
    MaskedSignature{"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"sv},

    MaskedSignature{"\x00\x00\x01\x00"sv, {}, "image/x-icon"sv},
    MaskedSignature{"\x00\x00\x02\x00"sv, {}, "image/x-icon"sv},
    MaskedSignature{"BM"sv, {}, "image/bmp"sv},
    MaskedSignature{"GIF87a"sv, {}, "image/gif"sv},
    MaskedSignature{"GIF89a"sv, {}, "image/gif"sv},
    MaskedSignature{"RIFF\x00\x00\x00\x00WEBPVP"sv,
                    "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"sv},
    MaskedSignature{"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"sv},
    MaskedSignature{"\xFF\xD8\xFF"sv, {}, "image/jpeg"sv},

    MaskedSignature{".snd"sv, {}, "audio/basic"sv},
    MaskedSignature{"FORM\x00\x00\x00\x00"
                    "AIFF"sv,
                    "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"sv},
    MaskedSignature{"ID3"sv, {}, "audio/mpeg"sv},
    MaskedSignature{"OggS\x00"sv, {}, "application/ogg"sv},
    MaskedSignature{"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"sv},
    MaskedSignature{"RIFF\x00\x00\x00\x00"
                    "AVI "sv,
                    "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"sv},
    MaskedSignature{"RIFF\x00\x00\x00\x00WAVE"sv,
                    "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"sv},
};

// After the MP4 box check.
constexpr std::array later_signatures{
    MaskedSignature{"\x1A\x45\xDF\xA3"sv, {}, "video/webm"sv},

    // 34 bytes of anything, then "LP".
    MaskedSignature{"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                    "LP"sv,
                    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                    "\xFF\xFF"sv,
                    "application/vnd.ms-fontobject"sv},
    MaskedSignature{"\x00\x01\x00\x00"sv, {}, "font/ttf"sv},
    MaskedSignature{"OTTO"sv, {}, "font/otf"sv},
    MaskedSignature{"ttcf"sv, {}, "font/collection"sv},
    MaskedSignature{"wOFF"sv, {}, "font/woff"sv},
    MaskedSignature{"wOF2"sv, {}, "font/woff2"sv},

    MaskedSignature{"\x1F\x8B\x08"sv, {}, "application/x-gzip"sv},
    MaskedSignature{"PK\x03\x04"sv, {}, "application/zip"sv},
    // RAR 1.5 to 4 and RAR 5, as the format's makers define them.
    MaskedSignature{"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"sv},
    MaskedSignature{"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"sv},

    MaskedSignature{"\x00\x61\x73\x6D"sv, {}, "application/wasm"sv},
};

// With no mask, substr clips to the data, so shorter data gives a shorter view that never equals
// the pattern.
bool matches(std::string_view data, const MaskedSignature& s) {
  if (s.mask.empty()) return data.substr(0, s.pattern.size()) == s.pattern;
  return matches_masked(data, s.pattern, s.mask);
}

}  // namespace

// Example: "  <Div>x" trims to "<Div>x" and matches "<DIV". " %PDF-" misses the untrimmed PDF test
// and, having no binary byte, comes out as text. Empty data matches nothing and is text.
std::string_view detect_content_type(std::string_view data) {
  data = data.substr(0, sniff_length);

  std::size_t first_non_white = 0;
  while (first_non_white < data.size() &&
         is_white_space(static_cast<unsigned char>(data[first_non_white]))) {
    ++first_non_white;
  }
  const std::string_view trimmed = data.substr(first_non_white);

  for (const auto tag : html_signatures) {
    if (matches_html(trimmed, tag)) return html_type;
  }
  // An all-0xFF mask makes this an exact, case-sensitive prefix test on the trimmed data.
  if (matches_masked(trimmed, "<?xml", "\xFF\xFF\xFF\xFF\xFF")) return "text/xml; charset=utf-8";
  for (const auto& s : binary_signatures) {
    if (matches(data, s)) return s.type;
  }
  if (matches_mp4(data)) return "video/mp4";
  for (const auto& s : later_signatures) {
    if (matches(data, s)) return s.type;
  }

  for (const char c : trimmed) {
    if (is_binary(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return text_type;
}

}  // namespace http
