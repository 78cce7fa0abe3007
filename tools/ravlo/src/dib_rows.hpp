#pragma once

#include <cstdint>
#include <vector>

namespace ravlo {

// An image as 8-bit blue, green, red, alpha per pixel (non-premultiplied), rows top to bottom.
struct BgraImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// Alpha composed onto white, as paper shows a transparent part; alpha becomes 255.
void compose_on_white(BgraImage& image);

// The fewest bits per pixel that keep an opaque image exactly: 1 when every pixel is black or
// white, 8 when every pixel is gray, else 24.
int exact_bit_depth(const BgraImage& image);

// The rows of a device-independent bitmap of `bits_per_pixel` (1: 0 black, 1 white; 8: gray
// level; 24: blue, green, red), top row first, each padded to a multiple of four bytes as GDI
// expects. Colour is turned to gray (ITU-R BT.601 weights) when fewer than 24 bits are asked.
std::vector<std::uint8_t> dib_rows(const BgraImage& image, int bits_per_pixel);

// Bytes in one such row.
int dib_row_bytes(int width, int bits_per_pixel);

}  // namespace ravlo
