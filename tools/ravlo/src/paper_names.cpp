/*
 * Parses the size a paper name states, in millimetres, from PWG names, their size part alone, or
 * PPD names in points. leading_number consumes a number from the front of a view, and the two
 * shape parsers chain it around the 'x', 'w' and 'h' separators.
 */
#include "paper_names.hpp"

#include <charconv>

namespace ravlo {
namespace {

constexpr double kMillimetresPerInch = 25.4;
constexpr double kPointsPerInch = 72;

// A plain decimal number (digits, at most one point) at the front of `text`, which it consumes.
std::optional<double> leading_number(std::string_view& text) {
  std::size_t length = 0;
  bool point = false;
  while (length < text.size() &&
         ((text[length] >= '0' && text[length] <= '9') || (text[length] == '.' && !point))) {
    point = point || text[length] == '.';
    ++length;
  }
  // A bare, leading or trailing point fails: ".5", "5." and "." are refused. A second point simply
  // ends the number.
  if (length == 0 || text[0] == '.' || text[length - 1] == '.') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + length, value);
  // Zero is refused, so "0x6in" states no size.
  if (error != std::errc() || end != text.data() + length || !(value > 0)) return std::nullopt;
  text.remove_prefix(length);
  return value;
}

// "<w>x<h>in" or "<w>x<h>mm".
std::optional<PaperSize> dimensions(std::string_view text) {
  const auto width = leading_number(text);
  if (!width || text.empty() || text.front() != 'x') return std::nullopt;
  text.remove_prefix(1);
  const auto height = leading_number(text);
  if (!height) return std::nullopt;
  // The unit must end the text exactly, so "4x6inch" states nothing. "4x6in" gives 101.6 x 152.4
  // mm.
  if (text == "mm") return PaperSize{*width, *height};
  if (text == "in") return PaperSize{*width * kMillimetresPerInch, *height * kMillimetresPerInch};
  return std::nullopt;
}

// "w<width>h<height>", in points.
std::optional<PaperSize> ppd_dimensions(std::string_view text) {
  if (text.empty() || text.front() != 'w') return std::nullopt;
  text.remove_prefix(1);
  const auto width = leading_number(text);
  if (!width || text.empty() || text.front() != 'h') return std::nullopt;
  text.remove_prefix(1);
  const auto height = leading_number(text);
  if (!height || !text.empty()) return std::nullopt;
  constexpr double kPerPoint = kMillimetresPerInch / kPointsPerInch;
  // "w288h144" gives 288 * 25.4 / 72 = 101.6 by 50.8 mm.
  return PaperSize{*width * kPerPoint, *height * kPerPoint};
}

}  // namespace

std::optional<PaperSize> paper_size_of_name(std::string_view name) {
  if (auto size = ppd_dimensions(name)) return size;
  const std::size_t last = name.rfind('_');
  // A PWG name is class_name_size: two underscores at least, the size after the last.
  if (last != std::string_view::npos) {
    // A single underscore, as in "custom_4x2in", is not a PWG name and states nothing.
    if (name.find('_') == last) return std::nullopt;
    return dimensions(name.substr(last + 1));
  }
  return dimensions(name);
}

}  // namespace ravlo
