#pragma once

#include <optional>
#include <string_view>

#include "page_layout.hpp"

namespace ravlo {

// The size a paper's name itself states, the one vocabulary both platforms take beside their
// own names: PWG self-describing names, whose last part is the size (`na_index-4x6_4x6in`,
// `custom_4x2in_4x2in`, `iso_a6_105x148mm`), the same part alone as shorthand (`4x6in`,
// `100x150mm`), and PPD size names in points (`w288h144`). Nothing for a name that states no
// size (`Letter`, `4 x 6 in`).
std::optional<PaperSize> paper_size_of_name(std::string_view name);

}  // namespace ravlo
