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

struct Resolution {
  double x = 0;  // dots per inch across
  double y = 0;  // and down
};

// Where an image of `width` x `height` pixels at `image` resolution lands on a printable area of
// `area_width` x `area_height` pixels at `device` resolution. `contain` and `none` centre the
// image and keep its aspect as seen on paper; `none` may overhang the area, which the device
// clips; `fill` covers the area exactly.
DeviceRect place_image(int width, int height, Resolution image, int area_width, int area_height,
                       Resolution device, ImageFit fit);

}  // namespace ravlo
