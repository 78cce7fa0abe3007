#pragma once

#include <string_view>

#include "dib_rows.hpp"
#include "image_placement.hpp"
#include "settings.hpp"

namespace ravlo {

struct DecodedImage {
  BgraImage image;          // composed onto white
  PixelDensity resolution;  // as the file states it, else 96 dpi (the Windows convention)
};

// Decodes the first frame of `bytes` with the Windows Imaging Component. Throws
// std::runtime_error when the bytes are not wholly an image of `format`, so a broken label never
// reaches a printer. Needs COM initialised on this thread.
DecodedImage decode_image(std::string_view bytes, DocumentFormat format);

}  // namespace ravlo
