/*
 * Encodes gray pages as a CUPS or PWG raster stream held in memory. raster_pages opens a libcups
 * raster writer whose output callback appends to a string, writes one header per page built by
 * page_header, then writes each row as packed bits or as eight-bit gray. The writer is closed
 * before the string is returned, because closing flushes what libcups still holds.
 */
#include "cups_raster_pages.hpp"

#include <cups/raster.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ravlo {
namespace {

constexpr double kPointsPerInch = 72;

struct RasterClose {
  void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};

// The output callback for cupsRasterOpenIO: `context` is the std::string given there. It always
// reports the full length as written.
ssize_t append_to_string(void* context, unsigned char* buffer, size_t length) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(buffer), length);
  return static_cast<ssize_t>(length);
}

// Starts from all zeros, so unset fields, including the bounding box's left and bottom, are 0.
// PageSize is in points, for example 732 dots at 300 dpi is 732 * 72 / 300 = 175.68, which rounds
// to 176, while cupsPageSize keeps the fraction.
cups_page_header2_t page_header(const GrayPage& page, PixelDensity device, bool bilevel) {
  cups_page_header2_t header;
  std::memset(&header, 0, sizeof header);
  const auto x_dpi = static_cast<unsigned>(std::lround(device.x));
  const auto y_dpi = static_cast<unsigned>(std::lround(device.y));
  header.HWResolution[0] = x_dpi;
  header.HWResolution[1] = y_dpi;
  header.PageSize[0] = static_cast<unsigned>(std::lround(page.width * kPointsPerInch / device.x));
  header.PageSize[1] = static_cast<unsigned>(std::lround(page.height * kPointsPerInch / device.y));
  header.cupsPageSize[0] = static_cast<float>(page.width * kPointsPerInch / device.x);
  header.cupsPageSize[1] = static_cast<float>(page.height * kPointsPerInch / device.y);
  header.ImagingBoundingBox[2] = header.PageSize[0];
  header.ImagingBoundingBox[3] = header.PageSize[1];
  header.NumCopies = 1;
  header.cupsWidth = static_cast<unsigned>(page.width);
  header.cupsHeight = static_cast<unsigned>(page.height);
  header.cupsMediaType = 0;
  header.cupsBitsPerColor = bilevel ? 1 : 8;
  header.cupsBitsPerPixel = header.cupsBitsPerColor;
  // Rounds bits up to whole bytes: 732 dots at one bit take (732 + 7) / 8 = 92 bytes.
  header.cupsBytesPerLine = (header.cupsWidth * header.cupsBitsPerPixel + 7) / 8;
  header.cupsColorOrder = CUPS_ORDER_CHUNKED;
  // CUPS_CSPACE_K for one bit, where 1 is black; CUPS_CSPACE_SW for eight bits, where 0 is black.
  header.cupsColorSpace = bilevel ? CUPS_CSPACE_K : CUPS_CSPACE_SW;
  header.cupsNumColors = 1;
  header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 0;
  std::strncpy(header.MediaColor, "", sizeof header.MediaColor);
  return header;
}

}  // namespace

std::string raster_pages(const std::vector<GrayPage>& pages, PixelDensity device, bool pwg,
                         bool bilevel) {
  std::string out;
  std::unique_ptr<cups_raster_t, RasterClose> raster(
      cupsRasterOpenIO(append_to_string, &out, pwg ? CUPS_RASTER_WRITE_PWG : CUPS_RASTER_WRITE));
  if (!raster) throw std::runtime_error("cannot write a raster page");
  for (const GrayPage& page : pages) {
    cups_page_header2_t header = page_header(page, device, bilevel);
    // Only PWG raster carries the total page count; for CUPS raster it stays 0.
    if (pwg)
      header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(pages.size());
    if (!cupsRasterWriteHeader2(raster.get(), &header)) {
      throw std::runtime_error("cannot write a raster page: " +
                               std::string(cupsRasterErrorString()));
    }
    // One reused row buffer. In bilevel mode it is cleared for every row, because bits are only
    // ever OR-ed in.
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    for (int y = 0; y < page.height; ++y) {
      const std::uint8_t* levels = &page.levels[static_cast<std::size_t>(y) * page.width];
      if (bilevel) {
        std::fill(line.begin(), line.end(), 0);
        for (int x = 0; x < page.width; ++x) {
          // Only level 0 becomes a black bit, most significant bit first: x = 9 sets 0x40 in byte
          // 1; every other level stays white.
          if (levels[x] == 0) line[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
        }
      } else {
        // Eight-bit rows are copied as they are, since GrayPage and this colour space both use 0
        // for black.
        std::copy_n(levels, page.width, line.begin());
      }
      if (cupsRasterWritePixels(raster.get(), line.data(), header.cupsBytesPerLine) !=
          header.cupsBytesPerLine) {
        throw std::runtime_error("cannot write a raster page");
      }
    }
  }
  // Closing writes what libcups still holds.
  raster.reset();
  return out;
}

}  // namespace ravlo
