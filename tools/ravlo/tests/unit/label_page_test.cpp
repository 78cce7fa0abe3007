#include "label_page.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "paper_choice.hpp"
#include "paper_names.hpp"
#include "postscript_pages.hpp"
#include "settings.hpp"

namespace ravlo {
namespace {

constexpr PixelDensity k203{203, 203};

TEST(PaperNames, SizesWrittenInNames) {
  struct Case {
    std::string name;
    std::optional<PaperSize> size;
  };
  const std::vector<Case> cases = {
      {"na_index-4x6_4x6in", PaperSize{101.6, 152.4}},
      {"custom_4x2in_4x2in", PaperSize{101.6, 50.8}},
      {"iso_a6_105x148mm", PaperSize{105, 148}},
      {"om_57x32mm_57x32mm", PaperSize{57, 32}},
      {"4x6in", PaperSize{101.6, 152.4}},
      {"100x150mm", PaperSize{100, 150}},
      {"2.25x1.25in", PaperSize{57.15, 31.75}},
      {"w288h144", PaperSize{101.6, 50.8}},
      {"w288h432", PaperSize{101.6, 152.4}},
      // Names that state no size, or not in this vocabulary.
      {"Letter", std::nullopt},
      {"4 x 6 in", std::nullopt},
      {"4x6", std::nullopt},
      {"4x6cm", std::nullopt},
      {"_4x6in", std::nullopt},
      {"x6in", std::nullopt},
      {"4.x6in", std::nullopt},
      {"0x6in", std::nullopt},
      {"w288", std::nullopt},
      {"w288h144x", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto size = paper_size_of_name(c.name);
    ASSERT_EQ(size.has_value(), c.size.has_value()) << c.name;
    if (!size) continue;
    EXPECT_NEAR(size->width_mm, c.size->width_mm, 1e-9) << c.name;
    EXPECT_NEAR(size->height_mm, c.size->height_mm, 1e-9) << c.name;
  }
}

TEST(PaperChoice, NamesMatchTheListThenTheSizeTheyState) {
  // A Windows driver's names, sizes rounded as drivers round them.
  const std::vector<DriverPaper> papers = {{1, "4 x 6 in", {101.6, 152.4}},
                                           {2, "4 x 2 in", {101.5, 50.8}},
                                           {3, "6 x 4 in", {152.4, 101.6}}};
  struct Case {
    std::string name;
    int id;  // 0: none
  };
  const std::vector<Case> cases = {{"4 X 6 IN", 1},
                                   {"4x2in", 2},
                                   {"custom_4x2in_4x2in", 2},
                                   {"w288h144", 2},
                                   {"na_index-4x6_4x6in", 1},
                                   {"152.4x101.6mm", 3},
                                   {"6x4in", 3},
                                   {"4x4in", 0},
                                   {"Letter", 0}};
  for (const Case& c : cases) {
    const auto paper = paper_of_name(papers, c.name);
    EXPECT_EQ(paper ? paper->id : 0, c.id) << c.name;
  }
}

TEST(Formats, AliasesAndTheCopiesBound) {
  struct Case {
    std::string settings;
    std::optional<DocumentFormat> format;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {R"("{"data":"x","format":"jpg"}")", DocumentFormat::jpeg},
      {R"("{"data":"x","format":"tif"}")", DocumentFormat::tiff},
      {R"("{"data":"x","format":"jpeg"}")", DocumentFormat::jpeg},
      {R"("{"data":"x","format":"JPG"}")", std::nullopt},
      {R"("{"data":"x","copies":9999}")", DocumentFormat::raw},
      {R"("{"data":"x","copies":10000}")", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.format) {
      EXPECT_EQ(read_print_settings(c.settings).format, *c.format) << c.settings;
    } else {
      EXPECT_THROW(read_print_settings(c.settings), std::runtime_error) << c.settings;
    }
  }
}

TEST(LabelTurn, OnlyALabelThatFitsOnlyTurnedIsTurned) {
  struct Case {
    int width, height;
    PixelDensity image;
    int area_width, area_height;
    ImageFit fit;
    bool turned;
  };
  const std::vector<Case> cases = {
      {1218, 812, k203, 812, 1218, ImageFit::contain, true},  // 6x4 onto 4x6
      {1218, 812, k203, 812, 1218, ImageFit::fill, true},
      {812, 1218, k203, 812, 1218, ImageFit::contain, false},   // 4x6 onto 4x6
      {812, 812, k203, 812, 1218, ImageFit::contain, false},    // square
      {812, 1218, k203, 812, 406, ImageFit::contain, true},     // 4x6 onto 4x2
      {812, 1218, k203, 1218, 1218, ImageFit::contain, false},  // onto a square
      // Oblong pixels: 400 x 200 pixels at 100 x 50 dpi are 4 x 4 in, square.
      {400, 200, {100, 50}, 812, 1218, ImageFit::contain, false},
      // none: by size. 5 x 3 in overhangs 4 x 6 in and fits turned.
      {1015, 609, k203, 812, 1218, ImageFit::none, true},
      // A small wide one fits as it is.
      {400, 200, k203, 812, 1218, ImageFit::none, false},
      // Too large either way: not turned.
      {2000, 1500, k203, 812, 1218, ImageFit::none, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        label_turns_to_fit(c.width, c.height, c.image, c.area_width, c.area_height, k203, c.fit),
        c.turned)
        << c.width << "x" << c.height << " onto " << c.area_width << "x" << c.area_height;
  }
}

BgraImage gray_image(int width, int height, const std::vector<std::uint8_t>& levels) {
  BgraImage image{width, height, {}};
  for (const std::uint8_t level : levels)
    image.pixels.insert(image.pixels.end(), {level, level, level, 255});
  return image;
}

TEST(LabelTurn, AnticlockwiseTheTopRowBecomesTheLeftColumn) {
  // 3 x 2:  1 2 3 / 4 5 6  ->  2 x 3:  3 6 / 2 5 / 1 4
  const BgraImage turned = turned_anticlockwise(gray_image(3, 2, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(turned.width, 2);
  EXPECT_EQ(turned.height, 3);
  EXPECT_EQ(turned.pixels, gray_image(2, 3, {3, 6, 2, 5, 1, 4}).pixels);
}

TEST(DrawOnPage, NearestPixelAtEachScaleAndCutAtTheEdge) {
  const BgraImage image = gray_image(2, 2, {0, 255, 255, 0});
  struct Case {
    DeviceRect place;
    int page_width, page_height;
    std::vector<std::uint8_t> levels;
  };
  const std::vector<Case> cases = {
      // 1:1 in the corner of a larger page.
      {{0, 0, 2, 2}, 3, 2, {0, 255, 255, 255, 0, 255}},
      // Twice the size: each pixel two dots, still only black and white.
      {{0, 0, 4, 2}, 4, 2, {0, 0, 255, 255, 255, 255, 0, 0}},
      // Overhanging the left edge: its first column cut off.
      {{-1, 0, 2, 2}, 2, 2, {255, 255, 0, 255}},
      // Three dots across for two pixels, one down for two: the pixels under the dots'
      // centres, the lower row's.
      {{0, 0, 3, 1}, 3, 1, {255, 0, 0}},
  };
  for (const Case& c : cases) {
    const GrayPage page = draw_on_page(image, c.place, c.page_width, c.page_height);
    EXPECT_EQ(page.levels, c.levels) << c.place.x << "," << c.place.width;
    EXPECT_TRUE(is_bilevel(page));
  }
}

TEST(DrawOnPage, ThresholdMakesGrayBlackOrWhite) {
  GrayPage page{4, 1, {0, 127, 128, 255}};
  EXPECT_FALSE(is_bilevel(page));
  threshold_to_bilevel(page);
  EXPECT_EQ(page.levels, (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

TEST(PostScriptPages, OneImageOfThePagesDotsOverTheWholePage) {
  const std::vector<GrayPage> pages = {GrayPage{9, 2, std::vector<std::uint8_t>(18, 255)},
                                       GrayPage{2, 1, {0, 100}}};
  const std::string ps = postscript_pages(pages, k203);
  EXPECT_NE(ps.find("%%Pages: 2\n"), std::string::npos);
  // 9 dots at 203 dpi are 9 * 72 / 203 points.
  EXPECT_NE(ps.find("3.192118227 0.7093596059 scale\n9 2 1 [9 0 0 -2 0 2]"), std::string::npos);
  // One bit a dot, rows in whole bytes: ff 80 for 9 white dots.
  EXPECT_NE(ps.find("image\nff80ff80>\n"), std::string::npos);
  // Gray levels as they are.
  EXPECT_NE(ps.find("2 1 8 [2 0 0 -1 0 1] currentfile /ASCIIHexDecode filter image\n0064>\n"),
            std::string::npos);
}

}  // namespace
}  // namespace ravlo
