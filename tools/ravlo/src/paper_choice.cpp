/*
 * Picks an entry from a driver's paper list, either by size within a millimetre on each side or by
 * name. A name the driver does not list falls back to the size the name itself states.
 */
#include "paper_choice.hpp"

#include <algorithm>
#include <cmath>

#include "paper_names.hpp"

namespace ravlo {
namespace {

constexpr double kSideToleranceMm = 1.0;

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower_ascii(x) == lower_ascii(y);
         });
}

}  // namespace

std::optional<DriverPaper> paper_of_size(const std::vector<DriverPaper>& papers, PaperSize wanted) {
  std::optional<DriverPaper> best;
  double best_distance = 0;
  for (const DriverPaper& paper : papers) {
    const double across = std::abs(paper.size.width_mm - wanted.width_mm);
    const double down = std::abs(paper.size.height_mm - wanted.height_mm);
    // Each side must be within 1 mm on its own: a 100x150 wish takes 100.4x149.3 (distance 1.1)
    // but not 101.5x150.
    if (across > kSideToleranceMm || down > kSideToleranceMm) continue;
    const double distance = across + down;
    // The comparison is strict, so on a tie the earlier paper in the list stays.
    if (!best || distance < best_distance) {
      best = paper;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<DriverPaper> paper_of_name(const std::vector<DriverPaper>& papers,
                                         std::string_view name) {
  for (const DriverPaper& paper : papers) {
    // An exact name match, the first in list order, wins before the name is read as a size.
    if (same_ignoring_case(paper.name, name)) return paper;
  }
  if (const auto size = paper_size_of_name(name)) return paper_of_size(papers, *size);
  return std::nullopt;
}

}  // namespace ravlo
