/*
 * Prepares label pages for printing. It decides whether a label is turned to suit the printable
 * area, turns BGRA images, scales an image by nearest neighbour onto a white gray page, and
 * reduces a page to black and white. Sizes are compared in inches, so the image and device
 * resolutions may differ.
 */
#include "label_page.hpp"

#include <algorithm>
#include <cstddef>

namespace ravlo {
namespace {

constexpr std::uint8_t kWhite = 255;
constexpr std::uint8_t kMiddleGray = 128;

bool wider_than_tall(double width_inches, double height_inches) {
  return width_inches > height_inches;
}

bool taller_than_wide(double width_inches, double height_inches) {
  return height_inches > width_inches;
}

}  // namespace

bool label_turns_to_fit(int width, int height, PixelDensity image, int area_width, int area_height,
                        PixelDensity device, ImageFit fit) {
  // Each side in inches is pixels divided by dots per inch, so 406 pixels at 203 dpi is 2 inches.
  const double label_across = width / image.x;
  const double label_down = height / image.y;
  const double area_across = area_width / device.x;
  const double area_down = area_height / device.y;
  if (fit == ImageFit::none) {
    // Half a device pixel of slack, as placement rounds to whole pixels.
    const double slack_across = 0.5 / device.x;
    const double slack_down = 0.5 / device.y;
    const bool fits =
        label_across <= area_across + slack_across && label_down <= area_down + slack_down;
    const bool fits_turned =
        label_down <= area_across + slack_across && label_across <= area_down + slack_down;
    // Turned only when the label overhangs as it is yet fits turned; a label that fits either way
    // stays as it is.
    return !fits && fits_turned;
  }
  // Shapes alone decide for contain and fill: a square label or a square area is neither wider nor
  // taller, so nothing turns.
  return (wider_than_tall(label_across, label_down) && taller_than_wide(area_across, area_down)) ||
         (taller_than_wide(label_across, label_down) && wider_than_tall(area_across, area_down));
}

BgraImage turned_anticlockwise(const BgraImage& image) {
  BgraImage turned;
  turned.width = image.height;
  turned.height = image.width;
  turned.pixels.resize(image.pixels.size());
  const auto source_width = static_cast<std::size_t>(image.width);
  const auto turned_width = static_cast<std::size_t>(turned.width);
  for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
    for (std::size_t x = 0; x < source_width; ++x) {
      // The source's right column becomes the top row.
      const std::size_t to_x = y;
      // In a 3x2 image, source pixel x 2, y 0 lands at x 0, y 0 of the 2x3 result.
      const std::size_t to_y = source_width - 1 - x;
      // Each pixel is four bytes, copied together.
      std::copy_n(&image.pixels[(y * source_width + x) * 4], 4,
                  &turned.pixels[(to_y * turned_width + to_x) * 4]);
    }
  }
  return turned;
}

GrayPage draw_on_page(const BgraImage& image, const DeviceRect& place, int page_width,
                      int page_height) {
  GrayPage page{
      page_width, page_height,
      std::vector<std::uint8_t>(
          static_cast<std::size_t>(page_width) * static_cast<std::size_t>(page_height), kWhite)};
  // One byte a pixel, with rows padded to the stride dib_row_bytes reports, so rows are stepped by
  // that stride and not by the width.
  const std::vector<std::uint8_t> gray = dib_rows(image, 8);
  const auto gray_stride = static_cast<std::size_t>(dib_row_bytes(image.width, 8));
  // The placed rectangle is clipped to the page; one wholly off the page leaves these ranges empty
  // and the page white.
  const int first_x = std::max(place.x, 0);
  const int last_x = std::min(place.x + place.width, page_width);
  const int first_y = std::max(place.y, 0);
  const int last_y = std::min(place.y + place.height, page_height);
  // The image pixel under each device pixel's centre, in exact integer steps.
  std::vector<std::size_t> source_x;
  for (int x = first_x; x < last_x; ++x) {
    const auto offset = static_cast<std::int64_t>(x - place.x);
    source_x.push_back(
        static_cast<std::size_t>((2 * offset + 1) * image.width / (2 * std::int64_t{place.width})));
  }
  for (int y = first_y; y < last_y; ++y) {
    const auto offset = static_cast<std::int64_t>(y - place.y);
    const auto source_y = static_cast<std::size_t>((2 * offset + 1) * image.height /
                                                   (2 * std::int64_t{place.height}));
    const std::uint8_t* source_row = &gray[source_y * gray_stride];
    std::uint8_t* row =
        &page.levels[static_cast<std::size_t>(y) * static_cast<std::size_t>(page_width)];
    for (std::size_t i = 0; i < source_x.size(); ++i) {
      // Entry i of source_x belongs to page column first_x + i, computed once and reused for every
      // row.
      row[static_cast<std::size_t>(first_x) + i] = source_row[source_x[i]];
    }
  }
  return page;
}

bool is_bilevel(const GrayPage& page) {
  // Any level other than 0 or 255 makes the page gray; a page with no dots counts as bilevel.
  return std::all_of(page.levels.begin(), page.levels.end(),
                     [](std::uint8_t level) { return level == 0 || level == kWhite; });
}

void threshold_to_bilevel(GrayPage& page) {
  // 127 turns black and 128 turns white.
  for (std::uint8_t& level : page.levels) level = level < kMiddleGray ? 0 : kWhite;
}

}  // namespace ravlo
