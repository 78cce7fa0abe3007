/*
 * Checks the helpers that turn a driver's paper and resolution lists into what is answered. Sizes
 * given in hundredths of a millimetre become millimetres, and add_paper and add_resolution skip
 * repeats, placeholders and anything past kMostPapers or kMostResolutions.
 */
#include "printer_media.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravlo {
namespace {

TEST(PrinterMedia, MillimetresKeepTheGivenFraction) {
  // EXPECT_EQ rather than a tolerance: 10160 must give the very double that the literal 101.6
  // does.
  EXPECT_EQ(millimetres_from_hundredths(10160), 101.6);
  EXPECT_EQ(millimetres_from_hundredths(21000), 210.0);
  EXPECT_EQ(millimetres_from_hundredths(10477), 104.77);
}

TEST(PrinterMedia, PapersAreKeptOnceAndWithARealSize) {
  std::vector<Paper> papers;
  add_paper(papers, Paper{"4x6", 101.6, 152.4});
  add_paper(papers, Paper{"4x6", 101.6, 152.4});  // the same size listed for a second tray
  add_paper(papers, Paper{"", 50, 30});           // no name to print with
  add_paper(papers, Paper{"Custom", 0, 0});       // a driver's placeholder
  add_paper(papers, Paper{"2x1", 50.8, 25.4});
  // Of five offers only the first 4x6 and the 2x1 stay, in the order offered: the repeat, the
  // nameless paper and the zero-sized one are skipped.
  ASSERT_EQ(papers.size(), 2u);
  EXPECT_EQ(papers[0].name, "4x6");
  EXPECT_EQ(papers[1].name, "2x1");
}

TEST(PrinterMedia, ListsStopAtTheirBounds) {
  std::vector<Paper> papers;
  std::vector<Resolution> resolutions;
  for (int i = 1; i <= 1000; ++i) {
    add_paper(papers, Paper{"size " + std::to_string(i), 10.0 + i, 20.0});
    add_resolution(resolutions, Resolution{i, i});
  }
  // After 1000 offers each list holds its first entries up to its bound, in order; later offers
  // are dropped rather than replacing earlier ones.
  ASSERT_EQ(papers.size(), kMostPapers);
  EXPECT_EQ(papers.back().name, "size " + std::to_string(kMostPapers));
  ASSERT_EQ(resolutions.size(), kMostResolutions);
  EXPECT_EQ(resolutions.back().x_dpi, static_cast<int>(kMostResolutions));
}

TEST(PrinterMedia, ResolutionsAreKeptOnceAndPositive) {
  std::vector<Resolution> resolutions;
  add_resolution(resolutions, Resolution{203, 203});
  add_resolution(resolutions, Resolution{203, 203});
  add_resolution(resolutions, Resolution{300, 600});
  add_resolution(resolutions, Resolution{-1, -1});  // DC_ENUMRESOLUTIONS' "draft" placeholder
  // The 300 x 600 entry stays whole with unequal axes, while the repeated 203 and the -1 entry are
  // dropped.
  ASSERT_EQ(resolutions.size(), 2u);
  EXPECT_EQ(resolutions[1].x_dpi, 300);
  EXPECT_EQ(resolutions[1].y_dpi, 600);
}

}  // namespace
}  // namespace ravlo
