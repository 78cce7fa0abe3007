#pragma once

#include <string_view>

#include "image_decoding.hpp"

namespace ravlo {

// An uncompressed Windows bitmap (1, 4, 8, 24 or 32 bits a pixel, or 16 and 32 with bit fields),
// rows bottom-up (positive height) or top-down (negative height), with an info header of
// 40 bytes or one of its later, longer forms. Throws std::runtime_error for anything else or a
// file cut short.
DecodedImage decode_bmp(std::string_view bytes);

}  // namespace ravlo
