#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ravlo {

struct Paper {
  std::string
      name;  // as the print system names it: a PWG media name on CUPS, the driver's on Windows
  double width_mm = 0;
  double height_mm = 0;
};

struct Resolution {
  int x_dpi = 0;
  int y_dpi = 0;
};

struct PrinterMedia {
  std::vector<Paper> papers;  // in the print system's order, at most kMostPapers
  std::optional<std::string> default_paper;
  std::vector<Resolution> resolutions;  // at most kMostResolutions
};

// A label printer's driver lists a few dozen sizes and an office printer's about a hundred, but
// some drivers list every size a user ever defined; the answer stays a few tens of KiB whatever
// the driver says. Past the bound the list is cut, in the print system's order.
inline constexpr std::size_t kMostPapers = 256;
inline constexpr std::size_t kMostResolutions = 64;

// Sizes arrive in hundredths (IPP) or tenths (Windows) of a millimetre; the answer gives
// millimetres with the fraction the print system gave, never a rounding artefact like 101.60000001.
double millimetres_from_hundredths(long hundredths);

// Adds `paper` unless it repeats a name already there or the list is full; a driver or PPD that
// lists a size twice (once per tray, say) should not crowd others out.
void add_paper(std::vector<Paper>& papers, Paper paper);
void add_resolution(std::vector<Resolution>& resolutions, Resolution resolution);

}  // namespace ravlo
