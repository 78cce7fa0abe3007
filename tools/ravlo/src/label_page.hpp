#pragma once

#include <cstdint>
#include <vector>

#include "dib_rows.hpp"
#include "image_placement.hpp"
#include "page_layout.hpp"

namespace ravlo {

// Whether a label goes onto a printable area of `area_width` x `area_height` device pixels
// turned a quarter anticlockwise (as `orientation` `landscape` turns it), when no orientation
// is asked for: only when its shape fits the area only turned. With `none` that is when it
// overhangs the area as it is and not turned; with `contain` and `fill` when one is wider than
// tall and the other taller than wide. A square one is never turned.
bool label_turns_to_fit(int width, int height, PixelDensity image, int area_width, int area_height,
                        PixelDensity device, ImageFit fit);

// The image a quarter turn anticlockwise: its top row becomes its left column, read upwards.
BgraImage turned_anticlockwise(const BgraImage& image);

// One page of device pixels, gray levels 0 (black) to 255 (white), rows top to bottom.
struct GrayPage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> levels;

  bool operator==(const GrayPage&) const = default;
};

// A white page with the image drawn over `place` (page pixels, possibly overhanging the page,
// which cuts it off), each device pixel taking the image pixel nearest its centre, so black and
// white stay black and white at any scale.
GrayPage draw_on_page(const BgraImage& image, const DeviceRect& place, int page_width,
                      int page_height);

// Whether every dot is black or white.
bool is_bilevel(const GrayPage& page);

// Each dot black below the middle gray, else white: what a printer of black dots only can
// print, without the dithering that breaks barcode bars.
void threshold_to_bilevel(GrayPage& page);

}  // namespace ravlo
