#pragma once

#include <string>
#include <vector>

#include "image_placement.hpp"
#include "label_page.hpp"

namespace ravlo {

// A PostScript document of one page per GrayPage, each an image of exactly the page's dots over
// the whole page at `device` resolution, so a printer at that resolution prints each dot as it
// is: one bit a dot when every dot is black or white, else eight. The page size is left to the
// job's `media`, which the queue's PPD sets.
std::string postscript_pages(const std::vector<GrayPage>& pages, PixelDensity device);

}  // namespace ravlo
