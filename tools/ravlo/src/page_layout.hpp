#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ravlo {

// How an image is placed on the label: `contain` keeps the whole image and its aspect, centred;
// `fill` stretches it over the printable area; `none` prints it at its own size.
enum class ImageFit { contain, fill, none };

enum class PageOrientation { portrait, landscape };

// A label size in millimetres, width across the feed and height along it.
struct PaperSize {
  double width_mm = 0;
  double height_mm = 0;
};

// The label size, placement and turn asked for; what is absent is the queue's own choice.
struct PageLayout {
  std::optional<PaperSize> paper_size;    // `paper` as {"width_mm", "height_mm"}
  std::optional<std::string> paper_name;  // `paper` as a name the print system knows
  ImageFit fit = ImageFit::contain;
  std::optional<PageOrientation> orientation;
  // The image's resolution for `fit` `none`; absent: the resolution the image file states.
  std::optional<double> dpi;
};

// Reads `paper`, `fit`, `orientation` and `dpi` from the settings object. Throws
// std::runtime_error with a one-line reason for a member that cannot describe a label.
PageLayout read_page_layout(const nlohmann::json& settings);

}  // namespace ravlo
