#pragma once

#include <cups/cups.h>

#include <string>
#include <utility>
#include <vector>

#include "print_system.hpp"

namespace ravlo {

using CupsOption = std::pair<std::string, std::string>;

// The job attributes that carry the label's layout to the queue: `media` for `paper`,
// `orientation-requested`, and for images and PDF `print-scaling` (and `ppi` for `dpi`). None
// for raw, whose bytes are the printer's. Throws std::runtime_error, before any job exists, for
// a paper the queue does not list, where it lists papers (a printer given one it lacks holds the
// job for ever), and for `fit` `fill`, for which IPP has no value.
std::vector<CupsOption> cups_layout_options(http_t* http, const PrintJob& job);

}  // namespace ravlo
