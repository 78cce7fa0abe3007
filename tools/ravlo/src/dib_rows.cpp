/*
 * Turns a BGRA image into the rows a GDI device-independent bitmap takes. compose_on_white
 * flattens alpha onto white, exact_bit_depth picks the smallest depth that loses nothing, and
 * dib_rows packs each row at that depth. exact_bit_depth and dib_rows read only blue, green and
 * red, so alpha has to be composed first for transparent parts to print as white.
 */
#include "dib_rows.hpp"

#include <cstddef>

namespace ravlo {
namespace {

std::uint8_t gray_of(const std::uint8_t* bgra) {
  if (bgra[0] == bgra[1] && bgra[1] == bgra[2]) return bgra[0];
  // Weights of 0.114 blue, 0.587 green and 0.299 red, rounded: pure red gives (299 * 255 + 500) /
  // 1000 = 76.
  const unsigned level = (114u * bgra[0] + 587u * bgra[1] + 299u * bgra[2] + 500u) / 1000u;
  return static_cast<std::uint8_t>(level);
}

}  // namespace

void compose_on_white(BgraImage& image) {
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const unsigned alpha = image.pixels[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      const unsigned value = image.pixels[i + c];
      // Rounded blend with white: black at alpha 128 gives (255 * 127 + 127) / 255 = 127. Any
      // trailing bytes short of a whole pixel are left alone.
      image.pixels[i + c] =
          static_cast<std::uint8_t>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
    }
    image.pixels[i + 3] = 255;
  }
}

int exact_bit_depth(const BgraImage& image) {
  bool bilevel = true;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const std::uint8_t* p = &image.pixels[i];
    // Returns 24 at the first pixel that is not gray; an empty image counts as bilevel and gives
    // 1.
    if (p[0] != p[1] || p[1] != p[2]) return 24;
    if (p[0] != 0 && p[0] != 255) bilevel = false;
  }
  return bilevel ? 1 : 8;
}

int dib_row_bytes(int width, int bits_per_pixel) {
  // Rounds up to whole 32-bit words: 62 pixels at one bit give 8 bytes, and at 24 bits give 188
  // bytes.
  return ((width * bits_per_pixel + 31) / 32) * 4;
}

std::vector<std::uint8_t> dib_rows(const BgraImage& image, int bits_per_pixel) {
  const auto row_bytes = static_cast<std::size_t>(dib_row_bytes(image.width, bits_per_pixel));
  std::vector<std::uint8_t> rows(row_bytes * static_cast<std::size_t>(image.height), 0);
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* row = &rows[row_bytes * static_cast<std::size_t>(y)];
    const std::uint8_t* source =
        &image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) * 4];
    for (int x = 0; x < image.width; ++x, source += 4) {
      if (bits_per_pixel == 24) {
        row[x * 3] = source[0];
        row[x * 3 + 1] = source[1];
        row[x * 3 + 2] = source[2];
      } else if (bits_per_pixel == 8) {
        row[x] = gray_of(source);
      } else if (gray_of(source) >= 128) {
        row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
      }
    }
  }
  return rows;
}

}  // namespace ravlo
