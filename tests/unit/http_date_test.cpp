/*
 * Checks that http::http_date renders a system_clock time as IMF-fixdate text in GMT, and that
 * http::cached_http_date gives the text of the current second on more than one thread. Each read
 * of the cache is bracketed between two clock samples.
 */
#include "http/http_date.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// duration_cast lets the cases be written in any unit. Any part finer than the clock's tick is cut
// off.
system_clock::time_point at(std::chrono::nanoseconds since_epoch) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

// Sub-second parts are dropped rather than rounded: 784111777 s plus 999 ms still prints 08:49:37.
// Before the epoch, the time goes down to the whole second, so -1 ms prints 23:59:59 of the day
// before, not 00:00:00.
TEST(HttpDate, ImfFixdate) {
  const struct {
    std::chrono::nanoseconds since_epoch;
    const char* text;
  } cases[] = {
      {784111777s, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {784111777s + 999ms, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0s, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {-1s, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {-1ms, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {946684800s, "Sat, 01 Jan 2000 00:00:00 GMT"},
      {1709208000s, "Thu, 29 Feb 2024 12:00:00 GMT"},
      {1709208000s + 11h + 59min + 59s, "Thu, 29 Feb 2024 23:59:59 GMT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::http_date(at(c.since_epoch)), c.text) << c.since_epoch.count();
  }
}

// The cache may only ever give the text of the second in which it is asked.
void expect_current(std::string_view cached, system_clock::time_point before,
                    system_clock::time_point after) {
  // A second may turn between the two samples, so the cached text may match either one: taken at
  // .999 s and read after the turn, it is right to be the later second.
  EXPECT_TRUE(cached == http::http_date(before) || cached == http::http_date(after)) << cached;
}

TEST(HttpDate, CachedTextIsTheCurrentSecondOnEveryThread) {
  auto before = system_clock::now();
  const std::string first(http::cached_http_date());
  auto after = system_clock::now();
  expect_current(first, before, after);

  // A thread that has not asked before must also get the current second, and so must this thread
  // after the other has asked.
  std::thread other([] {
    const auto b = system_clock::now();
    const std::string_view text = http::cached_http_date();
    expect_current(text, b, system_clock::now());
  });
  other.join();

  before = system_clock::now();
  const std::string_view again = http::cached_http_date();
  after = system_clock::now();
  expect_current(again, before, after);
}

}  // namespace
