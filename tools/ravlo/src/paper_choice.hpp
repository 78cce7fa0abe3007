#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_layout.hpp"

namespace ravlo {

// One entry of a driver's paper list.
struct DriverPaper {
  int id = 0;
  std::string name;
  PaperSize size;
};

// The paper whose sides are both within 1 mm of the wanted ones (drivers round their sizes to
// tenths of a millimetre or to points), the closest when several are. Nothing when none is.
std::optional<DriverPaper> paper_of_size(const std::vector<DriverPaper>& papers, PaperSize wanted);

// The paper of that name, compared without regard to ASCII case; else, for a name that states
// a size (paper_names.hpp), the paper of that size.
std::optional<DriverPaper> paper_of_name(const std::vector<DriverPaper>& papers,
                                         std::string_view name);

}  // namespace ravlo
