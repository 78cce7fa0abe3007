#pragma once

#include "page_layout.hpp"

namespace ravlo {

// A rectangle in device pixels, from the printable area's top left corner.
struct DeviceRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool operator==(const DeviceRect&) const = default;
};

// How densely an image or a device lays its pixels, in dots per inch.
struct PixelDensity {
  double x = 0;  // dots per inch across
  double y = 0;  // and down
};

// Where an image of `width` x `height` pixels at `image` resolution lands on a printable area of
// `area_width` x `area_height` pixels at `device` resolution. `contain` and `none` centre the
// image and keep its aspect as seen on paper; `none` may overhang the area, which the device
// clips; `fill` covers the area exactly.
DeviceRect place_image(int width, int height, PixelDensity image, int area_width, int area_height,
                       PixelDensity device, ImageFit fit);

}  // namespace ravlo
