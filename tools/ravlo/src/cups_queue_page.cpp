/*
 * Works out the page a CUPS queue prints a job's image on. It asks libcups for the destination and
 * its default resolution, fetches the queue's PPD to choose the page language, and turns the
 * paper's size and margins from hundredths of a millimetre into device dots. cups_queue_page
 * drives every step. queue_ppd fetches the PPD text through a temporary file, and ppd_line_after,
 * has_raster_filter and ppd_bilevel scan that text line by line. A queue that states no resolution
 * yields nothing, and a failed question to the server throws std::runtime_error.
 */
#include "cups_queue_page.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "cups_layout_options.hpp"
#include "cups_status.hpp"

namespace ravlo {
namespace {

// Deleters for the unique_ptrs below, so each libcups or stdio resource is freed on every path,
// including the throws.
struct DestinationFree {
  void operator()(cups_dest_t* destination) const { cupsFreeDests(1, destination); }
};
struct DestinationInfoFree {
  void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

constexpr double kMillimetresPerInch = 25.4;
// A PPD is some tens of KiB; one far larger is not read as one.
constexpr long kMostPpdBytes = 4 * 1024 * 1024;

// Converts hundredths of a millimetre to whole dots, for example 6200 (62 mm) at 300 dpi gives 62
// / 25.4 * 300 = 732.28, which rounds to 732.
int dots(double hundredths_of_mm, double dpi) {
  return static_cast<int>(std::lround(hundredths_of_mm / 100 / kMillimetresPerInch * dpi));
}

// Percent-encodes every byte other than an ASCII letter, digit, '-', '_' or '.', with uppercase
// hex, so "My Label" becomes "/printers/My%20Label.ppd".
std::string resource_of(const std::string& printer) {
  std::string resource = "/printers/";
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : printer) {
    // Taken as unsigned, so a UTF-8 byte such as 0xC3 indexes kHex as "%C3" rather than with a
    // negative value.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.') {
      resource += c;
    } else {
      resource += '%';
      resource += kHex[byte >> 4];
      resource += kHex[byte & 15];
    }
  }
  return resource + ".ppd";
}

// The queue's PPD as text; empty when it has none.
std::string queue_ppd(http_t* http, const std::string& printer) {
  // cupsGetFd writes to a descriptor, so the PPD goes to a temporary stream first, and the
  // unique_ptr closes that stream on every path.
  const std::unique_ptr<std::FILE, FileClose> file(std::tmpfile());
  if (!file) throw std::runtime_error("cannot make a temporary file for the queue's PPD");
  const http_status_t status = cupsGetFd(http, resource_of(printer).c_str(), fileno(file.get()));
  // A 404 means the queue has no PPD; the empty result is what the caller reads as a driverless
  // queue.
  if (status == HTTP_STATUS_NOT_FOUND) return {};
  if (status != HTTP_STATUS_OK) {
    throw std::runtime_error("cannot read the queue's PPD: " + std::string(httpStatus(status)));
  }
  // The size is the stream's position after the download and must lie between 0 and 4 MiB, so the
  // buffer below is bounded.
  const long size = std::ftell(file.get());
  if (size < 0 || size > kMostPpdBytes) throw std::runtime_error("the queue's PPD is too large");
  std::string text(static_cast<std::size_t>(size), '\0');
  // Rewinds, because the position is at the end after the download; a short read throws instead of
  // returning a truncated PPD.
  std::rewind(file.get());
  if (std::fread(text.data(), 1, text.size(), file.get()) != text.size()) {
    throw std::runtime_error("cannot read the queue's PPD");
  }
  return text;
}

// The value of the first line "*<keyword>: ..." (quotes kept), or empty.
std::string_view ppd_line_after(std::string_view ppd, std::string_view start) {
  // end is the next '\n', or the text's size when there is none, so a last line without a newline
  // is still seen. The returned rest keeps any trailing '\r', and `start` must include its own
  // separator.
  for (std::size_t at = 0; at < ppd.size();) {
    const std::size_t end = std::min(ppd.find('\n', at), ppd.size());
    const std::string_view line = ppd.substr(at, end - at);
    if (line.starts_with(start)) return line.substr(start.size());
    at = end + 1;
  }
  return {};
}

// Matches only a quote followed directly by `source` and a space, that is, the first word of the
// value, so "application/vnd.cups-raster 0 rastertolabel" matches the source
// application/vnd.cups-raster.
bool has_raster_filter(std::string_view ppd, std::string_view source) {
  for (std::size_t at = 0; at < ppd.size();) {
    const std::size_t end = std::min(ppd.find('\n', at), ppd.size());
    const std::string_view line = ppd.substr(at, end - at);
    // *cupsFilter: "<source> <cost> <program>", *cupsFilter2: "<source> <destination> ...".
    if ((line.starts_with("*cupsFilter:") || line.starts_with("*cupsFilter2:")) &&
        line.find(std::string("\"") + std::string(source) + " ") != std::string_view::npos) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

// Whether the driver takes one bit a pixel: the PPD's default resolution sets
// cupsBitsPerColor 1 (as CUPS's label drivers do), or its default colour model does.
bool ppd_bilevel(std::string_view ppd) {
  // Resolution is tried first, then ColorModel. For "*DefaultResolution: 203dpi" it trims to
  // "203dpi" and reads the rest of the first line starting "*Resolution 203dpi".
  for (const std::string_view option : {"Resolution", "ColorModel"}) {
    std::string_view chosen = ppd_line_after(ppd, "*Default" + std::string(option) + ": ");
    // Strips '\r' and trailing spaces so PPDs with CRLF line ends still give a bare option name.
    while (!chosen.empty() && (chosen.back() == '\r' || chosen.back() == ' '))
      chosen.remove_suffix(1);
    if (chosen.empty()) continue;
    const std::string_view code =
        ppd_line_after(ppd, "*" + std::string(option) + " " + std::string(chosen));
    // The 1 must be followed by '/', '>' or a space, so a value such as 16 is not taken for 1.
    if (code.find("cupsBitsPerColor 1/") != std::string_view::npos ||
        code.find("cupsBitsPerColor 1>") != std::string_view::npos ||
        code.find("cupsBitsPerColor 1 ") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<QueuePage> cups_queue_page(http_t* http, const PrintJob& job) {
  // A name the server does not know throws before anything else is asked.
  const std::unique_ptr<cups_dest_t, DestinationFree> destination(
      cupsGetNamedDest(http, job.printer.c_str(), nullptr));
  if (!destination) throw std::runtime_error("cannot ask the queue for its page");
  const std::unique_ptr<cups_dinfo_t, DestinationInfoFree> info(
      cupsCopyDestInfo(http, destination.get()));
  if (!info) throw std::runtime_error("cannot ask the queue for its page");
  ipp_attribute_t* resolution =
      cupsFindDestDefault(http, destination.get(), info.get(), "printer-resolution");
  // A queue without a driver states no resolution: the printer gets the bytes as they are.
  if (resolution == nullptr) return std::nullopt;
  int y_dpi = 0;
  ipp_res_t units = IPP_RES_PER_INCH;
  int x_dpi = ippGetResolution(resolution, 0, &y_dpi, &units);
  // Resolutions in dots per centimetre become dots per inch, for example 118 * 2.54 = 299.72,
  // which rounds to 300.
  if (units == IPP_RES_PER_CM) {
    x_dpi = static_cast<int>(std::lround(x_dpi * 2.54));
    y_dpi = static_cast<int>(std::lround(y_dpi * 2.54));
  }
  if (x_dpi <= 0 || y_dpi <= 0) return std::nullopt;

  QueuePage page;
  page.device = PixelDensity{static_cast<double>(x_dpi), static_cast<double>(y_dpi)};
  // The order decides the language: no PPD gives PWG raster; a CUPS raster filter wins over PWG or
  // URF raster; anything else is PostScript. Only CUPS raster asks whether the driver is bilevel.
  const std::string ppd = queue_ppd(http, job.printer);
  if (ppd.empty()) {
    page.language = PageLanguage::pwg_raster;
  } else if (has_raster_filter(ppd, "application/vnd.cups-raster")) {
    page.language = PageLanguage::cups_raster;
    page.bilevel_only = ppd_bilevel(ppd);
  } else if (has_raster_filter(ppd, "image/pwg-raster") || has_raster_filter(ppd, "image/urf")) {
    page.language = PageLanguage::pwg_raster;
  } else {
    page.language = PageLanguage::postscript;
  }

  // No paper asked: the queue's own, as it reports it in `media-default`.
  const PrinterMedia listed = cups_printer_media(http, job.printer);
  std::optional<std::string> media = cups_media(http, job);
  if (!media) media = listed.default_paper;
  if (!media) throw std::runtime_error("the queue names no paper of its own; give \"paper\"");
  page.media = *media;
  // The paper's size as the queue lists it; libcups's lookup by name can answer another size
  // for a PPD's custom papers.
  const auto paper = std::find_if(listed.papers.begin(), listed.papers.end(),
                                  [&](const Paper& p) { return p.name == *media; });
  const pwg_media_t* named = pwgMediaForPWG(media->c_str());
  cups_size_t size{};
  // The listed size in millimetres becomes hundredths, for example 62 mm gives 6200; libcups's
  // table is used only for names the queue does not list.
  if (paper != listed.papers.end()) {
    size.width = static_cast<int>(std::lround(paper->width_mm * 100));
    size.length = static_cast<int>(std::lround(paper->height_mm * 100));
  } else if (named != nullptr) {
    size.width = named->width;
    size.length = named->length;
  } else {
    throw std::runtime_error("the queue does not say the size of its paper " + *media);
  }
  // The margins of that size, where the queue states them; none where it does not.
  cups_size_t margins{};
  // Margins are kept only when the size libcups matched is within 100 hundredths (1 mm) each way
  // of the asked size. Otherwise they stay zero and the whole page is printable.
  if (cupsGetDestMediaBySize(http, destination.get(), info.get(), size.width, size.length,
                             CUPS_MEDIA_FLAGS_DEFAULT, &margins) &&
      std::abs(margins.width - size.width) <= 100 &&
      std::abs(margins.length - size.length) <= 100) {
    size.left = margins.left;
    size.right = margins.right;
    size.top = margins.top;
    size.bottom = margins.bottom;
  }
  // For 62 x 29 mm at 300 dpi: width 732 and height 343. Margins of 100 on each side give 12 dots
  // each, so the printable area is 708 x 319.
  page.width = dots(size.width, x_dpi);
  page.height = dots(size.length, y_dpi);
  const int left = dots(size.left, x_dpi);
  const int top = dots(size.top, y_dpi);
  page.printable = DeviceRect{left, top, page.width - left - dots(size.right, x_dpi),
                              page.height - top - dots(size.bottom, y_dpi)};
  // Throws when the margins meet or overlap.
  if (page.printable.width <= 0 || page.printable.height <= 0) {
    throw std::runtime_error("the paper " + page.media + " has no printable area");
  }
  return page;
}

}  // namespace ravlo
