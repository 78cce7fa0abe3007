/*
 * Formats a time point as an HTTP date and keeps a per-thread copy of the current second's text,
 * so repeated calls within one second reuse it.
 */
#include "http/http_date.hpp"

#include <array>
#include <cstdio>

namespace http {

std::string http_date(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  static constexpr std::array<const char*, 7> weekdays{"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Flooring first to seconds and then to days splits the instant into a calendar date and the
  // time since that midnight, so the hours, minutes and seconds come out directly.
  const auto whole_seconds = floor<seconds>(t);
  const auto day = floor<days>(whole_seconds);
  const year_month_day date{day};
  const hh_mm_ss time{whole_seconds - day};
  const weekday wd{day};

  std::array<char, 40> text{};
  // c_encoding counts Sunday as 0, which matches the weekdays array; months are 1-based, hence the
  // minus one.
  const int n = std::snprintf(
      text.data(), text.size(), "%s, %02u %s %04d %02d:%02d:%02d GMT", weekdays[wd.c_encoding()],
      static_cast<unsigned>(date.day()), months[static_cast<unsigned>(date.month()) - 1],
      static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
      static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return std::string(text.data(), static_cast<std::size_t>(n));
}

std::string_view cached_http_date() {
  using namespace std::chrono;
  thread_local seconds cached_second{-1};
  thread_local std::string cached_text;
  const auto now = floor<seconds>(system_clock::now());
  // The sentinel -1 makes the first call format; the empty check also covers a clock that reads
  // exactly second -1.
  if (now.time_since_epoch() != cached_second || cached_text.empty()) {
    cached_second = now.time_since_epoch();
    cached_text = http_date(now);
  }
  return cached_text;
}

}  // namespace http
