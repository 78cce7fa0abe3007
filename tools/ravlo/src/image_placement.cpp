#include "image_placement.hpp"

#include <algorithm>
#include <cmath>

namespace ravlo {

DeviceRect place_image(int width, int height, PixelDensity image, int area_width, int area_height,
                       PixelDensity device, ImageFit fit) {
  if (fit == ImageFit::fill) return DeviceRect{0, 0, area_width, area_height};
  // Inches per image pixel: the image's own for `none`, else the most that still fits.
  double inches_per_pixel_x = 1 / image.x;
  double inches_per_pixel_y = 1 / image.y;
  if (fit == ImageFit::contain) {
    // Square image pixels on paper, as large as the area allows on its tighter side.
    const double across = area_width / (width * device.x);
    const double down = area_height / (height * device.y);
    inches_per_pixel_x = inches_per_pixel_y = std::min(across, down);
  }
  const auto placed_width = static_cast<int>(std::lround(width * inches_per_pixel_x * device.x));
  const auto placed_height = static_cast<int>(std::lround(height * inches_per_pixel_y * device.y));
  return DeviceRect{(area_width - placed_width) / 2, (area_height - placed_height) / 2,
                    std::max(placed_width, 1), std::max(placed_height, 1)};
}

}  // namespace ravlo
