#pragma once

#include <cups/cups.h>

#include <optional>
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

// The queue's paper for the job's `paper` (PWG media name), nothing when none is asked. By name:
// one the queue lists (as printinfo's `papers` names them), else a CUPS name (PWG, legacy, PPD)
// or a name that states its size, matched to a listed paper by size. By size: the listed paper
// whose sides are within 1 mm. A queue that lists no papers takes CUPS's name for the size, or
// the name as given. Throws std::runtime_error for a paper the queue does not list.
std::optional<std::string> cups_media(http_t* http, const PrintJob& job);

}  // namespace ravlo
