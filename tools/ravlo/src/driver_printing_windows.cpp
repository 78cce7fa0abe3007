#include "driver_printing_windows.hpp"

#include <windows.h>
// winspool.h needs windows.h before it.
#include <winspool.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "com_pointer_windows.hpp"
#include "dib_rows.hpp"
#include "image_decoding_windows.hpp"
#include "image_placement.hpp"
#include "label_page.hpp"
#include "paper_choice.hpp"
#include "spooler_handles.hpp"

namespace ravlo {
namespace {

struct DcDelete {
  void operator()(HDC dc) const { ::DeleteDC(dc); }
};
using DeviceContext = std::unique_ptr<std::remove_pointer_t<HDC>, DcDelete>;

// Paper names in DC_PAPERNAMES are fixed fields of this many characters.
constexpr std::size_t kPaperNameLength = 64;
// A page that differs from the asked size by more than this was not given as asked.
constexpr double kPageToleranceMm = 1.0;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + last_error_text());
}

std::string millimetres(PaperSize size) {
  std::ostringstream text;
  text << size.width_mm << " x " << size.height_mm << " mm";
  return text.str();
}

PrinterHandle open_printer(const std::wstring& name) {
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!::OpenPrinterW(const_cast<wchar_t*>(name.c_str()), &printer, &defaults)) {
    fail("cannot open the printer");
  }
  return PrinterHandle(printer);
}

// A DEVMODE with the driver's private part after it, kept in one buffer of its own size.
class DeviceMode {
 public:
  explicit DeviceMode(std::size_t size) : bytes_(size) {}
  DEVMODEW* get() { return reinterpret_cast<DEVMODEW*>(bytes_.data()); }

 private:
  std::vector<std::byte> bytes_;
};

DeviceMode printer_device_mode(HANDLE printer, std::wstring& name, const DEVMODEW* changes) {
  const LONG size = ::DocumentPropertiesW(nullptr, printer, name.data(), nullptr, nullptr, 0);
  if (size < static_cast<LONG>(sizeof(DEVMODEW))) fail("the driver gives no page settings");
  DeviceMode mode(static_cast<std::size_t>(size));
  DWORD how = DM_OUT_BUFFER;
  if (changes != nullptr) how |= DM_IN_BUFFER;
  if (::DocumentPropertiesW(nullptr, printer, name.data(), mode.get(),
                            const_cast<DEVMODEW*>(changes), how) != IDOK) {
    fail("the driver refused the page settings");
  }
  return mode;
}

std::vector<DriverPaper> driver_papers(const std::wstring& name) {
  const int count = ::DeviceCapabilitiesW(name.c_str(), nullptr, DC_PAPERS, nullptr, nullptr);
  if (count <= 0) return {};
  std::vector<WORD> ids(static_cast<std::size_t>(count));
  std::vector<POINT> sizes(static_cast<std::size_t>(count));
  std::vector<wchar_t> names(static_cast<std::size_t>(count) * kPaperNameLength, L'\0');
  if (::DeviceCapabilitiesW(name.c_str(), nullptr, DC_PAPERS, reinterpret_cast<LPWSTR>(ids.data()),
                            nullptr) != count ||
      ::DeviceCapabilitiesW(name.c_str(), nullptr, DC_PAPERSIZE,
                            reinterpret_cast<LPWSTR>(sizes.data()), nullptr) != count) {
    return {};
  }
  const bool named =
      ::DeviceCapabilitiesW(name.c_str(), nullptr, DC_PAPERNAMES, names.data(), nullptr) == count;
  std::vector<DriverPaper> papers;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    DriverPaper paper;
    paper.id = ids[i];
    // DC_PAPERSIZE is in tenths of a millimetre.
    paper.size = PaperSize{sizes[i].x / 10.0, sizes[i].y / 10.0};
    if (named) {
      const wchar_t* field = &names[i * kPaperNameLength];
      std::size_t length = 0;
      while (length < kPaperNameLength && field[length] != L'\0') ++length;
      paper.name = utf8_text(std::wstring_view(field, length));
    }
    papers.push_back(std::move(paper));
  }
  return papers;
}

// Whether the driver takes a page of its own size of these sides, from the bounds it states.
bool custom_size_allowed(const std::wstring& name, PaperSize size) {
  const LONG least = ::DeviceCapabilitiesW(name.c_str(), nullptr, DC_MINEXTENT, nullptr, nullptr);
  const LONG most = ::DeviceCapabilitiesW(name.c_str(), nullptr, DC_MAXEXTENT, nullptr, nullptr);
  if (least <= 0 || most <= 0) return false;
  const double width = size.width_mm * 10;
  const double height = size.height_mm * 10;
  return width >= LOWORD(least) && width <= LOWORD(most) && height >= HIWORD(least) &&
         height <= HIWORD(most);
}

// Sets the paper in `mode`, or refuses: a driver keeps its own paper when it is given one it
// does not have, and the label would come out on that.
void choose_paper(const std::wstring& name, const PageLayout& layout, DEVMODEW& mode) {
  if (!layout.paper_size && !layout.paper_name) return;
  const std::vector<DriverPaper> papers = driver_papers(name);
  std::optional<DriverPaper> paper;
  if (layout.paper_name) {
    paper = paper_of_name(papers, *layout.paper_name);
    if (!paper)
      throw std::runtime_error("the printer has no paper named \"" + *layout.paper_name + "\"");
  } else {
    paper = paper_of_size(papers, *layout.paper_size);
  }
  mode.dmFields &= ~static_cast<DWORD>(DM_PAPERLENGTH | DM_PAPERWIDTH | DM_FORMNAME);
  mode.dmFields |= DM_PAPERSIZE;
  if (paper) {
    mode.dmPaperSize = static_cast<short>(paper->id);
    return;
  }
  if (!custom_size_allowed(name, *layout.paper_size)) {
    throw std::runtime_error("the printer has no paper of " + millimetres(*layout.paper_size));
  }
  mode.dmPaperSize = DMPAPER_USER;
  mode.dmPaperWidth = static_cast<short>(std::lround(layout.paper_size->width_mm * 10));
  mode.dmPaperLength = static_cast<short>(std::lround(layout.paper_size->height_mm * 10));
  mode.dmFields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
}

// The page the device context really has, against the one asked for: drivers may ignore a
// DEVMODE member they do not support without a word.
void check_page_size(HDC dc, const PageLayout& layout) {
  const double dpi_x = ::GetDeviceCaps(dc, LOGPIXELSX);
  const double dpi_y = ::GetDeviceCaps(dc, LOGPIXELSY);
  const double width = ::GetDeviceCaps(dc, PHYSICALWIDTH) * 25.4 / dpi_x;
  const double height = ::GetDeviceCaps(dc, PHYSICALHEIGHT) * 25.4 / dpi_y;
  if (layout.paper_size) {
    PaperSize wanted = *layout.paper_size;
    if (layout.orientation == PageOrientation::landscape)
      std::swap(wanted.width_mm, wanted.height_mm);
    const double slack_x = kPageToleranceMm + 25.4 / dpi_x;
    const double slack_y = kPageToleranceMm + 25.4 / dpi_y;
    if (std::abs(width - wanted.width_mm) > slack_x ||
        std::abs(height - wanted.height_mm) > slack_y) {
      throw std::runtime_error("the printer did not take the paper size " + millimetres(wanted) +
                               "; it gives " + millimetres(PaperSize{width, height}));
    }
  }
  if (layout.orientation) {
    const bool landscape = width > height;
    const bool wanted = *layout.orientation == PageOrientation::landscape;
    // A square page is either.
    if (std::abs(width - height) > kPageToleranceMm && landscape != wanted) {
      throw std::runtime_error("the printer did not take the orientation");
    }
  }
}

// A BITMAPINFO with room for the largest palette.
struct DibHeader {
  BITMAPINFOHEADER header;
  RGBQUAD palette[256];
};

DibHeader dib_header(int width, int height, int bits_per_pixel) {
  DibHeader dib{};
  dib.header.biSize = sizeof(BITMAPINFOHEADER);
  dib.header.biWidth = width;
  dib.header.biHeight = -height;  // top row first
  dib.header.biPlanes = 1;
  dib.header.biBitCount = static_cast<WORD>(bits_per_pixel);
  dib.header.biCompression = BI_RGB;
  const int colours = bits_per_pixel == 1 ? 2 : bits_per_pixel == 8 ? 256 : 0;
  dib.header.biClrUsed = static_cast<DWORD>(colours);
  for (int i = 0; i < colours; ++i) {
    const auto level = static_cast<BYTE>(colours == 2 ? i * 255 : i);
    dib.palette[i] = RGBQUAD{level, level, level, 0};
  }
  return dib;
}

bool monochrome(HDC dc) {
  return ::GetDeviceCaps(dc, BITSPIXEL) * ::GetDeviceCaps(dc, PLANES) == 1;
}

// Aborts the document unless it was ended in full, so the printer never gets part of a label.
class DocumentGuard {
 public:
  explicit DocumentGuard(HDC dc) : dc_(dc) {}
  DocumentGuard(const DocumentGuard&) = delete;
  DocumentGuard& operator=(const DocumentGuard&) = delete;
  ~DocumentGuard() {
    if (!complete_) ::AbortDoc(dc_);
  }
  void mark_complete() { complete_ = true; }

 private:
  HDC dc_;
  bool complete_ = false;
};

// One page of the image ready to draw: its DIB and where it lands on the printable area.
struct DrawnPage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rows;
  DibHeader dib;
  DeviceRect place;
};

// Turned (when no orientation is asked for and the label fits the page only turned, the same
// rule as on Linux) and placed as `fit` says; `orientation` `landscape` is the driver's turn.
DrawnPage drawn_page(const DecodedImage& decoded, const PageLayout& layout, int area_width,
                     int area_height, PixelDensity device, bool monochrome_device) {
  PixelDensity image = layout.dpi ? PixelDensity{*layout.dpi, *layout.dpi} : decoded.resolution;
  const bool turn =
      !layout.orientation && label_turns_to_fit(decoded.image.width, decoded.image.height, image,
                                                area_width, area_height, device, layout.fit);
  BgraImage turned;
  if (turn) {
    turned = turned_anticlockwise(decoded.image);
    std::swap(image.x, image.y);
  }
  const BgraImage& pixels = turn ? turned : decoded.image;
  DrawnPage page;
  page.width = pixels.width;
  page.height = pixels.height;
  page.place =
      place_image(pixels.width, pixels.height, image, area_width, area_height, device, layout.fit);
  int bits = exact_bit_depth(pixels);
  if (bits == 24 && monochrome_device) bits = 8;
  page.rows = dib_rows(pixels, bits);
  page.dib = dib_header(pixels.width, pixels.height, bits);
  return page;
}

}  // namespace

SubmittedJob print_image_through_driver(const PrintJob& job) {
  const ComApartment com;
  const std::vector<DecodedImage> decoded_pages = decode_images(job.document, job.format);

  std::wstring name = wide_text(job.printer);
  const PrinterHandle printer = open_printer(name);
  DeviceMode wanted = printer_device_mode(printer.get(), name, nullptr);
  choose_paper(name, job.layout, *wanted.get());
  if (job.layout.orientation) {
    wanted.get()->dmFields |= DM_ORIENTATION;
    wanted.get()->dmOrientation = *job.layout.orientation == PageOrientation::landscape
                                      ? DMORIENT_LANDSCAPE
                                      : DMORIENT_PORTRAIT;
  }
  // Copies are pages of their own, so no driver can leave them out.
  wanted.get()->dmFields |= DM_COPIES;
  wanted.get()->dmCopies = 1;
  DeviceMode merged = printer_device_mode(printer.get(), name, wanted.get());

  const DeviceContext dc(::CreateDCW(L"WINSPOOL", name.c_str(), nullptr, merged.get()));
  if (!dc) fail("cannot draw for the printer");
  check_page_size(dc.get(), job.layout);

  const PixelDensity device{static_cast<double>(::GetDeviceCaps(dc.get(), LOGPIXELSX)),
                            static_cast<double>(::GetDeviceCaps(dc.get(), LOGPIXELSY))};
  const int area_width = ::GetDeviceCaps(dc.get(), HORZRES);
  const int area_height = ::GetDeviceCaps(dc.get(), VERTRES);
  std::vector<DrawnPage> pages;
  for (const DecodedImage& decoded : decoded_pages) {
    pages.push_back(
        drawn_page(decoded, job.layout, area_width, area_height, device, monochrome(dc.get())));
  }
  // Nearest pixel when scaling, so black and white stay black and white.
  ::SetStretchBltMode(dc.get(), COLORONCOLOR);

  std::wstring title = wide_text(job.title);
  DOCINFOW document{};
  document.cbSize = sizeof document;
  document.lpszDocName = title.c_str();
  ::SetLastError(ERROR_SUCCESS);
  const int job_id = ::StartDocW(dc.get(), &document);
  if (job_id <= 0) fail("cannot start the print job");
  DocumentGuard guard(dc.get());
  for (int copy = 0; copy < job.copies; ++copy) {
    for (const DrawnPage& page : pages) {
      ::SetLastError(ERROR_SUCCESS);
      if (::StartPage(dc.get()) <= 0) fail("cannot start a page of the label");
      const int drawn =
          ::StretchDIBits(dc.get(), page.place.x, page.place.y, page.place.width, page.place.height,
                          0, 0, page.width, page.height, page.rows.data(),
                          reinterpret_cast<const BITMAPINFO*>(&page.dib), DIB_RGB_COLORS, SRCCOPY);
      if (drawn == 0 || drawn == static_cast<int>(GDI_ERROR)) fail("cannot draw the label");
      ::SetLastError(ERROR_SUCCESS);
      if (::EndPage(dc.get()) <= 0) fail("cannot finish a page of the label");
    }
  }
  ::SetLastError(ERROR_SUCCESS);
  if (::EndDoc(dc.get()) <= 0) fail("the printer refused the document");
  guard.mark_complete();
  return SubmittedJob{job_id, static_cast<int>(pages.size())};
}

}  // namespace ravlo
