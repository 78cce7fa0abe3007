#pragma once

#include <string>
#include <vector>

#include "image_placement.hpp"
#include "label_page.hpp"

namespace ravlo {

// The pages as CUPS raster (`pwg` false: what a PPD's raster driver reads) or PWG raster
// (`pwg` true: what a driverless printer reads), one bit a dot (1 black) when `bilevel`, else
// eight bits of gray (0 black), at `device` resolution. Throws std::runtime_error when libcups
// cannot write it.
std::string raster_pages(const std::vector<GrayPage>& pages, PixelDensity device, bool pwg,
                         bool bilevel);

}  // namespace ravlo
