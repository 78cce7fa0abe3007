/*
 * Checks read_page_layout, which reads the paper, fit, orientation and dpi members of a JSON
 * object into a PageLayout, and read_print_settings, which carries that layout beside the document
 * format. Absent members leave the paper, orientation and dpi unset, with fit contain. Wrongly
 * typed or out-of-range values throw std::runtime_error.
 */
#include "page_layout.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "settings.hpp"

namespace ravlo {
namespace {

using nlohmann::json;

TEST(PageLayout, AbsentMembersLeaveTheQueuesChoiceAndContain) {
  const PageLayout layout = read_page_layout(json::object());
  EXPECT_FALSE(layout.paper_size);
  EXPECT_FALSE(layout.paper_name);
  EXPECT_FALSE(layout.orientation);
  EXPECT_FALSE(layout.dpi);
  EXPECT_EQ(layout.fit, ImageFit::contain);
  // A null member is read as if it were absent, not refused.
  const PageLayout nulls =
      read_page_layout(json::parse(R"({"paper":null,"fit":null,"orientation":null,"dpi":null})"));
  EXPECT_FALSE(nulls.paper_size);
  EXPECT_EQ(nulls.fit, ImageFit::contain);
}

TEST(PageLayout, ReadsEachMember) {
  // The paper may be an object of two millimetre numbers; dpi is compared as a double.
  const PageLayout layout = read_page_layout(json::parse(
      R"({"paper":{"width_mm":101.6,"height_mm":152.4},"fit":"none","orientation":"landscape",)"
      R"("dpi":203})"));
  ASSERT_TRUE(layout.paper_size);
  EXPECT_DOUBLE_EQ(layout.paper_size->width_mm, 101.6);
  EXPECT_DOUBLE_EQ(layout.paper_size->height_mm, 152.4);
  EXPECT_EQ(layout.fit, ImageFit::none);
  EXPECT_EQ(layout.orientation, PageOrientation::landscape);
  EXPECT_EQ(layout.dpi, 203.0);
  // A paper given as a string is kept as its name.
  EXPECT_EQ(read_page_layout(json::parse(R"({"paper":"4x6"})")).paper_name, "4x6");
  EXPECT_EQ(read_page_layout(json::parse(R"({"fit":"fill"})")).fit, ImageFit::fill);
  EXPECT_EQ(read_page_layout(json::parse(R"({"orientation":"portrait"})")).orientation,
            PageOrientation::portrait);
}

TEST(PageLayout, RefusesWhatCannotDescribeALabel) {
  // Each entry is refused for a single reason: a paper that is empty, a number or an array; a size
  // with a missing or string member, or that is zero, negative, 152.4 m or 4.9 mm; a fit or
  // orientation outside the lower-case keywords; a dpi that is a string, zero, 9.5 or a million.
  const std::vector<std::string> refused = {
      R"({"paper":""})",
      R"({"paper":42})",
      R"({"paper":[101.6,152.4]})",
      R"({"paper":{"width_mm":101.6}})",
      R"({"paper":{"width_mm":"101.6","height_mm":152.4}})",
      R"({"paper":{"width_mm":0,"height_mm":152.4}})",
      R"({"paper":{"width_mm":-101.6,"height_mm":152.4}})",
      R"({"paper":{"width_mm":101.6,"height_mm":152400}})",
      R"({"paper":{"width_mm":4.9,"height_mm":152.4}})",
      R"({"fit":"cover"})",
      R"({"fit":"Contain"})",
      R"({"fit":1})",
      R"({"orientation":"upside-down"})",
      R"({"orientation":true})",
      R"({"dpi":"203"})",
      R"({"dpi":0})",
      R"({"dpi":9.5})",
      R"({"dpi":1e6})",
  };
  for (const std::string& text : refused) {
    EXPECT_THROW(read_page_layout(json::parse(text)), std::runtime_error) << text;
  }
}

TEST(PageLayout, PrintSettingsCarryTheLayoutAndTheImageFormats) {
  // The settings argument is JSON text wrapped in double quotes, and the layout members sit beside
  // data and format in the same object.
  const PrintSettings settings =
      read_print_settings(R"("{"data":"x","format":"gif","fit":"fill","paper":"Letter"}")");
  EXPECT_EQ(settings.format, DocumentFormat::gif);
  EXPECT_EQ(settings.layout.fit, ImageFit::fill);
  EXPECT_EQ(settings.layout.paper_name, "Letter");
  for (const char* format : {"png", "jpeg", "gif", "bmp", "tiff"}) {
    const std::string argument = std::string(R"("{"data":"x","format":")") + format + "\"}\"";
    EXPECT_TRUE(is_image_format(read_print_settings(argument).format)) << format;
  }
  for (const char* format : {"raw", "text", "pdf"}) {
    const std::string argument = std::string(R"("{"data":"x","format":")") + format + "\"}\"";
    EXPECT_FALSE(is_image_format(read_print_settings(argument).format)) << format;
  }
  // A bad layout member or an unknown format fails the whole settings argument.
  EXPECT_THROW(read_print_settings(R"("{"data":"x","fit":"cover"}")"), std::runtime_error);
  EXPECT_THROW(read_print_settings(R"("{"data":"x","format":"jpe"}")"), std::runtime_error);
}

}  // namespace
}  // namespace ravlo
