#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "dib_rows.hpp"
#include "image_placement.hpp"
#include "settings.hpp"

namespace ravlo {

struct DecodedImage {
  BgraImage image;          // composed onto white
  PixelDensity resolution;  // as the file states it, else 96 dpi (the Windows convention)
};

// A few hundred bytes of PNG can claim any size, and decoding takes four bytes a pixel. A 4x6 in
// label at 600 dpi is 8.6 million pixels; the bound leaves room for larger labels and keeps the
// decoded pages under 160 MB together, however many a TIFF holds.
inline constexpr std::uint64_t kMostImagePixels = 40'000'000;
// A multi-page TIFF prints each page; a label run is a few pages, a file of thousands of tiny
// pages is a mistake.
inline constexpr std::size_t kMostImagePages = 100;
inline constexpr double kUnstatedDpi = 96;

// Every page of `bytes` in order: each page of a TIFF, the first frame of a GIF (its further
// frames are steps of an animation over the same picture, not pages), the one picture of PNG,
// JPEG and BMP. Throws std::runtime_error when the bytes are not wholly an image of `format` or
// go past the bounds above, so a broken label never reaches a printer.
std::vector<DecodedImage> decode_images(std::string_view bytes, DocumentFormat format);

}  // namespace ravlo
