#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "dib_rows.hpp"
#include "image_placement.hpp"
#include "paper_choice.hpp"

namespace ravlo {

std::ostream& operator<<(std::ostream& out, const DeviceRect& r) {
  return out << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

namespace {

TEST(ImagePlacement, EachFitAsDocumented) {
  constexpr PixelDensity k203{203, 203};
  struct Case {
    int width, height;
    PixelDensity image;
    int area_width, area_height;
    PixelDensity device;
    ImageFit fit;
    DeviceRect expected;
  };
  const std::vector<Case> cases = {
      // A 4x6 in label at 203 dpi on the same page: 1:1 whatever the fit.
      {812, 1218, k203, 812, 1218, k203, ImageFit::contain, {0, 0, 812, 1218}},
      {812, 1218, k203, 812, 1218, k203, ImageFit::fill, {0, 0, 812, 1218}},
      {812, 1218, k203, 812, 1218, k203, ImageFit::none, {0, 0, 812, 1218}},
      // Half the size: contain doubles it, none keeps it centred, fill stretches.
      {406, 609, k203, 812, 1218, k203, ImageFit::contain, {0, 0, 812, 1218}},
      {406, 609, k203, 812, 1218, k203, ImageFit::none, {203, 304, 406, 609}},
      // Wider than the page: contain is bound by the width and centred down the page.
      {400, 200, k203, 812, 1218, k203, ImageFit::contain, {0, 406, 812, 406}},
      {400, 200, k203, 812, 1218, k203, ImageFit::fill, {0, 0, 812, 1218}},
      // Taller: bound by the height, centred across.
      {200, 400, k203, 812, 1218, k203, ImageFit::contain, {101, 0, 609, 1218}},
      // none at 300 dpi onto 600: twice the pixels; overhanging a small area, still centred.
      {300, 300, {300, 300}, 400, 400, {600, 600}, ImageFit::none, {-100, -100, 600, 600}},
      // A device with oblong pixels keeps the image square on paper.
      {100, 100, k203, 600, 600, {300, 150}, ImageFit::contain, {0, 150, 600, 300}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_image(c.width, c.height, c.image, c.area_width, c.area_height, c.device, c.fit),
              c.expected)
        << c.width << "x" << c.height << " fit " << static_cast<int>(c.fit);
  }
}

const std::vector<DriverPaper> kPapers = {
    {1, "Letter", {215.9, 279.4}},     {9, "A4", {210.0, 297.0}},    {256, "4x6", {101.6, 152.4}},
    {257, "w288h432", {101.5, 152.3}}, {258, "6x4", {152.4, 101.6}},
};

TEST(PaperChoice, SizeWithinOneMillimetreClosestFirst) {
  struct Case {
    PaperSize wanted;
    int expected;  // 0: none
  };
  const std::vector<Case> cases = {
      {{101.6, 152.4}, 256}, {{101.5, 152.3}, 257}, {{102.5, 153.3}, 256},
      {{152.4, 101.6}, 258}, {{210.4, 296.6}, 9},   {{216, 279}, 1},
      {{102.7, 152.4}, 0},   {{101.6, 150}, 0},     {{50, 30}, 0},
  };
  for (const Case& c : cases) {
    const auto paper = paper_of_size(kPapers, c.wanted);
    EXPECT_EQ(paper ? paper->id : 0, c.expected) << c.wanted.width_mm << "x" << c.wanted.height_mm;
  }
}

TEST(PaperChoice, NameIgnoresAsciiCase) {
  EXPECT_EQ(paper_of_name(kPapers, "letter")->id, 1);
  EXPECT_EQ(paper_of_name(kPapers, "4X6")->id, 256);
  EXPECT_FALSE(paper_of_name(kPapers, "A5"));
  EXPECT_FALSE(paper_of_name(kPapers, "Letter "));
}

BgraImage image_of(int width, int height, std::vector<std::uint8_t> pixels) {
  return BgraImage{width, height, std::move(pixels)};
}

TEST(DibRows, TransparencyBecomesWhite) {
  BgraImage image = image_of(3, 1, {0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 128});
  compose_on_white(image);
  EXPECT_EQ(image.pixels,
            (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 0, 0, 255, 127, 127, 127, 255}));
}

TEST(DibRows, FewestBitsThatKeepThePixels) {
  EXPECT_EQ(exact_bit_depth(image_of(2, 1, {0, 0, 0, 255, 255, 255, 255, 255})), 1);
  EXPECT_EQ(exact_bit_depth(image_of(2, 1, {0, 0, 0, 255, 128, 128, 128, 255})), 8);
  EXPECT_EQ(exact_bit_depth(image_of(2, 1, {0, 0, 0, 255, 255, 255, 254, 255})), 24);
}

TEST(DibRows, RowsArePackedAndPaddedAsGdiReadsThem) {
  // 9 x 2: black, white alternating on the first row, all black on the second.
  std::vector<std::uint8_t> pixels;
  for (int x = 0; x < 9; ++x) {
    const std::uint8_t level = x % 2 ? 255 : 0;
    pixels.insert(pixels.end(), {level, level, level, 255});
  }
  for (int x = 0; x < 9; ++x) pixels.insert(pixels.end(), {0, 0, 0, 255});
  const BgraImage image = image_of(9, 2, pixels);
  EXPECT_EQ(dib_row_bytes(9, 1), 4);
  EXPECT_EQ(dib_rows(image, 1), (std::vector<std::uint8_t>{0x55, 0x00, 0, 0, 0x00, 0x00, 0, 0}));
  const auto gray = dib_rows(image, 8);
  ASSERT_EQ(gray.size(), 24u);
  EXPECT_EQ(gray[1], 255);
  EXPECT_EQ(gray[8], 0);
  EXPECT_EQ(gray[9], 0);  // padding
  EXPECT_EQ(gray[12], 0);

  const BgraImage colour = image_of(1, 1, {10, 20, 30, 255});
  EXPECT_EQ(dib_rows(colour, 24), (std::vector<std::uint8_t>{10, 20, 30, 0}));
  // BT.601: 0.114 blue, 0.587 green, 0.299 red.
  EXPECT_EQ(dib_rows(colour, 8), (std::vector<std::uint8_t>{22, 0, 0, 0}));
}

}  // namespace
}  // namespace ravlo
