/*
 * Reads the label-layout members of a settings object into a PageLayout, checking each against
 * what a label can be. One reader runs per member: an absent or null member keeps the default, and
 * a bad one throws std::runtime_error through reject, so no partly read layout is returned.
 */
#include "page_layout.hpp"

#include <cmath>
#include <stdexcept>

namespace ravlo {
namespace {

using nlohmann::json;

// Labels run from postage-stamp size to continuous rolls; no driver takes a page outside these
// sides, and a bound keeps a mistyped size (metres for millimetres) from reaching one.
constexpr double kSmallestSideMm = 5;
constexpr double kLargestSideMm = 5000;
// Printer resolutions lie between these; an image's own figure outside them is a typing error.
constexpr double kLowestDpi = 10;
constexpr double kHighestDpi = 10000;

[[noreturn]] void reject(const std::string& reason) {
  throw std::runtime_error(reason);
}

// Null counts as absent, so sending null keeps the default.
const json* member_or_null(const json& settings, const char* name) {
  const auto member = settings.find(name);
  if (member == settings.end() || member->is_null()) return nullptr;
  return &*member;
}

double side_mm(const json& paper, const char* name) {
  const auto side = paper.find(name);
  if (side == paper.end() || !side->is_number()) {
    reject(std::string("\"paper\" needs a number \"") + name + "\"");
  }
  const double value = side->get<double>();
  // The bounds are inclusive: 5 and 5000 pass, 4.9 and NaN fail. The message spells the bounds
  // out, so it must follow the constants if they change.
  if (!std::isfinite(value) || value < kSmallestSideMm || value > kLargestSideMm) {
    reject(std::string("\"paper\" \"") + name + "\" must lie between 5 and 5000 mm");
  }
  return value;
}

void read_paper(const json& settings, PageLayout& layout) {
  const json* paper = member_or_null(settings, "paper");
  if (paper == nullptr) return;
  if (paper->is_string()) {
    auto name = paper->get<std::string>();
    // An empty name, or one holding a NUL byte, is refused.
    if (name.empty() || name.find('\0') != std::string::npos) {
      reject("\"paper\" must name a paper size");
    }
    // A name sets only paper_name and an object sets only paper_size, so this reader never sets
    // both.
    layout.paper_name = std::move(name);
    return;
  }
  if (!paper->is_object()) reject("\"paper\" must be a name or {\"width_mm\", \"height_mm\"}");
  // Width is checked before height, so the message names width when both are bad.
  layout.paper_size = PaperSize{side_mm(*paper, "width_mm"), side_mm(*paper, "height_mm")};
}

std::string string_member(const json& member, const char* name) {
  if (!member.is_string()) reject(std::string("\"") + name + "\" must be a string");
  return member.get<std::string>();
}

void read_fit(const json& settings, PageLayout& layout) {
  const json* fit = member_or_null(settings, "fit");
  if (fit == nullptr) return;
  // Matching is exact and case-sensitive: "Contain" is refused.
  const std::string name = string_member(*fit, "fit");
  if (name == "contain") {
    layout.fit = ImageFit::contain;
  } else if (name == "fill") {
    layout.fit = ImageFit::fill;
  } else if (name == "none") {
    layout.fit = ImageFit::none;
  } else {
    reject("unknown \"fit\"; use contain, fill or none");
  }
}

void read_orientation(const json& settings, PageLayout& layout) {
  const json* orientation = member_or_null(settings, "orientation");
  if (orientation == nullptr) return;
  const std::string name = string_member(*orientation, "orientation");
  if (name == "portrait") {
    layout.orientation = PageOrientation::portrait;
  } else if (name == "landscape") {
    layout.orientation = PageOrientation::landscape;
  } else {
    reject("unknown \"orientation\"; use portrait or landscape");
  }
}

void read_dpi(const json& settings, PageLayout& layout) {
  const json* dpi = member_or_null(settings, "dpi");
  if (dpi == nullptr) return;
  if (!dpi->is_number()) reject("\"dpi\" must be a number");
  const double value = dpi->get<double>();
  // As with paper sides, the message repeats the bounds as text.
  if (!std::isfinite(value) || value < kLowestDpi || value > kHighestDpi) {
    reject("\"dpi\" must lie between 10 and 10000");
  }
  layout.dpi = value;
}

}  // namespace

// The readers run in this order, so when several members are bad, the error names the first bad
// one of paper, fit, orientation and dpi.
PageLayout read_page_layout(const json& settings) {
  PageLayout layout;
  read_paper(settings, layout);
  read_fit(settings, layout);
  read_orientation(settings, layout);
  read_dpi(settings, layout);
  return layout;
}

}  // namespace ravlo
