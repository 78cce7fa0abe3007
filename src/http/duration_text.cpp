#include "http/duration_text.hpp"

#include <cstdint>

namespace http {

namespace {

// Appends value / 10^precision with its fraction, trailing zeros and a bare
// decimal point left out.
void append_fraction(std::string& out, std::uint64_t value, int precision) {
  std::uint64_t scale = 1;
  for (int i = 0; i < precision; ++i) scale *= 10;
  out += std::to_string(value / scale);
  std::uint64_t fraction = value % scale;
  if (fraction == 0) return;
  std::string digits(static_cast<std::size_t>(precision), '0');
  for (int i = precision - 1; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  digits.erase(digits.find_last_not_of('0') + 1);
  out += '.';
  out += digits;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  if (count == 0) return "0s";
  // Unsigned negation keeps the most negative count representable.
  const std::uint64_t u =
      count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);

  std::string out = count < 0 ? "-" : "";
  constexpr std::uint64_t microsecond = 1'000;
  constexpr std::uint64_t millisecond = 1'000'000;
  constexpr std::uint64_t second = 1'000'000'000;
  if (u < microsecond) {
    out += std::to_string(u);
    out += "ns";
  } else if (u < millisecond) {
    append_fraction(out, u, 3);
    out += "\xC2\xB5s";  // the micro sign in UTF-8, whatever the compiler's character set
  } else if (u < second) {
    append_fraction(out, u, 6);
    out += "ms";
  } else {
    const std::uint64_t whole_seconds = u / second;
    const std::uint64_t minutes = whole_seconds / 60;
    const std::uint64_t hours = minutes / 60;
    if (hours > 0) out += std::to_string(hours) + "h";
    if (minutes > 0) out += std::to_string(minutes % 60) + "m";
    append_fraction(out, (whole_seconds % 60) * second + u % second, 9);
    out += "s";
  }
  return out;
}

}  // namespace http
