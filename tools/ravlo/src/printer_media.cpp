/*
 * Builds the bounded, duplicate-free paper and resolution lists of a printer's media answer.
 * Callers feed each driver or PPD entry in the print system's order, so the first entry with a
 * given name or dpi pair is kept and later ones are dropped.
 */
#include "printer_media.hpp"

#include <algorithm>
#include <utility>

namespace ravlo {

double millimetres_from_hundredths(long hundredths) {
  // Dividing the exact integer once gives the double nearest the decimal, which JSON then
  // prints in its shortest form (10160 -> 101.6).
  return static_cast<double>(hundredths) / 100.0;
}

void add_paper(std::vector<Paper>& papers, Paper paper) {
  if (papers.size() >= kMostPapers || paper.name.empty()) return;
  // Written as !(x > 0) so that a NaN width or height is refused as well as a zero or negative
  // one.
  if (!(paper.width_mm > 0) || !(paper.height_mm > 0)) return;
  const bool known = std::any_of(papers.begin(), papers.end(),
                                 [&paper](const Paper& other) { return other.name == paper.name; });
  if (!known) papers.push_back(std::move(paper));
}

void add_resolution(std::vector<Resolution>& resolutions, Resolution resolution) {
  if (resolutions.size() >= kMostResolutions) return;
  if (resolution.x_dpi <= 0 || resolution.y_dpi <= 0) return;
  const bool known =
      std::any_of(resolutions.begin(), resolutions.end(), [&resolution](const Resolution& other) {
        return other.x_dpi == resolution.x_dpi && other.y_dpi == resolution.y_dpi;
      });
  if (!known) resolutions.push_back(resolution);
}

}  // namespace ravlo
