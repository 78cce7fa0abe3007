/*
 * Writes gray pages as a PostScript document, each page one image scaled to the page's size in
 * points. The header's bounding box takes the widest and tallest of all the pages. Each page's
 * dots follow as hex text, packed one bit a dot when is_bilevel holds, else one byte a dot.
 */
#include "postscript_pages.hpp"

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <sstream>

namespace ravlo {
namespace {

constexpr double kPointsPerInch = 72;
constexpr std::size_t kHexPerLine = 64;

void append_hex(std::string& out, const std::vector<std::uint8_t>& bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  // Room for two hex digits a byte, a newline for every 32 bytes, and the closing ">\n".
  out.reserve(out.size() + bytes.size() * 2 + bytes.size() / (kHexPerLine / 2) + 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
    // A newline after every 32 bytes keeps lines at 64 hex digits.
    if ((i + 1) % (kHexPerLine / 2) == 0) out += '\n';
  }
  // ">" ends the ASCIIHexDecode data.
  out += ">\n";
}

// 1 bit a dot, 1 white, rows padded to whole bytes, as PostScript's gray images read them.
std::vector<std::uint8_t> packed_bits(const GrayPage& page) {
  const std::size_t row_bytes = (static_cast<std::size_t>(page.width) + 7) / 8;
  std::vector<std::uint8_t> bits(row_bytes * static_cast<std::size_t>(page.height), 0);
  for (std::size_t y = 0; y < static_cast<std::size_t>(page.height); ++y) {
    for (std::size_t x = 0; x < static_cast<std::size_t>(page.width); ++x) {
      if (page.levels[y * static_cast<std::size_t>(page.width) + x] != 0) {
        // Bit 7 is the leftmost dot: x 10 sets 0x20 in byte 1 of its row. Any level other than 0
        // becomes a white 1.
        bits[y * row_bytes + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
      }
    }
  }
  return bits;
}

}  // namespace

std::string postscript_pages(const std::vector<GrayPage>& pages, PixelDensity device) {
  std::ostringstream header;
  header << std::setprecision(10);
  double widest = 0;
  double tallest = 0;
  for (const GrayPage& page : pages) {
    // Dots become points: 406 dots at 203 dpi give 144 points.
    widest = std::max(widest, page.width * kPointsPerInch / device.x);
    tallest = std::max(tallest, page.height * kPointsPerInch / device.y);
  }
  header << "%!PS-Adobe-3.0\n%%Creator: Ravlo.exe\n%%BoundingBox: 0 0 "
         << static_cast<long>(std::ceil(widest)) << ' ' << static_cast<long>(std::ceil(tallest))
         << "\n%%Pages: " << pages.size() << "\n%%EndComments\n";
  std::string out = header.str();
  int number = 0;
  for (const GrayPage& page : pages) {
    ++number;
    const bool bilevel = is_bilevel(page);
    std::ostringstream start;
    // The matrix [w 0 0 -h 0 h] puts the first row of dots at the top, since PostScript's y axis
    // runs upwards.
    start << std::setprecision(10) << "%%Page: " << number << ' ' << number << "\ngsave\n"
          << page.width * kPointsPerInch / device.x << ' '
          << page.height * kPointsPerInch / device.y << " scale\n"
          << page.width << ' ' << page.height << ' ' << (bilevel ? 1 : 8) << " [" << page.width
          << " 0 0 -" << page.height << " 0 " << page.height
          << "] currentfile /ASCIIHexDecode filter image\n";
    out += start.str();
    append_hex(out, bilevel ? packed_bits(page) : page.levels);
    out += "grestore\nshowpage\n";
  }
  out += "%%EOF\n";
  return out;
}

}  // namespace ravlo
