/*
 * Turns a PrintJob into one CUPS job holding one document. PDF, text and raw labels are sent as
 * their bytes; image labels are decoded first, and when the queue describes its page they are
 * redrawn as grey pages in the queue's page language, else sent as they came. Every path ends in
 * print_document, which creates the job, guards it with JobGuard so a failure while sending
 * cancels it, streams the bytes and only then marks the guard complete.
 */
#include "cups_printing.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cups_connection.hpp"
#include "cups_layout_options.hpp"
#include "cups_queue_page.hpp"
#include "cups_raster_pages.hpp"
#include "image_decoding.hpp"
#include "label_page.hpp"
#include "postscript_pages.hpp"

namespace ravlo {
namespace {

// Owns the cups_option_t array; cupsAddOption may reallocate it and returns the new count, so both
// members change together and are freed once in the destructor.
class JobOptions {
 public:
  JobOptions() = default;
  JobOptions(const JobOptions&) = delete;
  JobOptions& operator=(const JobOptions&) = delete;
  ~JobOptions() { cupsFreeOptions(count_, options_); }

  void add(const char* name, const std::string& value) {
    count_ = cupsAddOption(name, value.c_str(), count_, &options_);
  }
  int count() const { return count_; }
  cups_option_t* options() const { return options_; }

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
};

// Cancels the job unless the document was sent in full.
class JobGuard {
 public:
  // Holds a reference to the printer name, which must outlive the guard; job.printer in
  // print_document does.
  JobGuard(http_t* http, const std::string& printer, int job_id)
      : http_(http), printer_(printer), job_id_(job_id) {}
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;
  ~JobGuard() {
    if (!complete_) cupsCancelJob2(http_, printer_.c_str(), job_id_, 0);
  }
  void mark_complete() { complete_ = true; }

 private:
  http_t* http_;
  const std::string& printer_;
  int job_id_;
  bool complete_ = false;
};

// Non-raw formats go through the queue's CUPS filters, which pick them by MIME type.
const char* mime_type(DocumentFormat format) {
  switch (format) {
    case DocumentFormat::pdf:
      return "application/pdf";
    case DocumentFormat::png:
      return "image/png";
    case DocumentFormat::text:
      return "text/plain";
    case DocumentFormat::jpeg:
      return "image/jpeg";
    case DocumentFormat::gif:
      return "image/gif";
    case DocumentFormat::bmp:
      return "image/x-bitmap";
    case DocumentFormat::tiff:
      return "image/tiff";
    case DocumentFormat::raw:
      break;
  }
  // Raw falls through to the type CUPS passes to the printer without filtering.
  return "application/vnd.cups-raw";
}

// What goes to the queue: the label's bytes as they came, or the pages made of them.
struct Document {
  std::string_view bytes;
  const char* mime_type;
};

void send_document(http_t* http, const PrintJob& job, const Document& document, int job_id) {
  // Marks this document as the job's last, so finishing it closes the job.
  constexpr int kLastDocument = 1;
  if (cupsStartDocument(http, job.printer.c_str(), job_id, job.title.c_str(), document.mime_type,
                        kLastDocument) != HTTP_STATUS_CONTINUE) {
    throw std::runtime_error("cannot start the document: " + last_cups_error());
  }
  constexpr std::size_t kChunk = 64 * 1024;
  // Sent in 64 KiB pieces: 150 KiB goes as 64, 64 and 22. An empty document writes nothing and is
  // only finished.
  for (std::size_t offset = 0; offset < document.bytes.size(); offset += kChunk) {
    const std::size_t length = std::min(kChunk, document.bytes.size() - offset);
    if (cupsWriteRequestData(http, document.bytes.data() + offset, length) !=
        HTTP_STATUS_CONTINUE) {
      // Reads the server's answer so the connection can still carry the cancellation.
      cupsFinishDocument(http, job.printer.c_str());
      throw std::runtime_error("cannot send the document: " + last_cups_error());
    }
  }
  if (!is_success(cupsFinishDocument(http, job.printer.c_str()))) {
    throw std::runtime_error("the CUPS server refused the document: " + last_cups_error());
  }
}

// Each page of the image placed on the queue's page as `fit`, `orientation` and `dpi` say,
// with the same placement the Windows build draws with.
std::vector<GrayPage> label_pages(const std::vector<DecodedImage>& images, const QueuePage& page,
                                  const PageLayout& layout) {
  std::vector<GrayPage> pages;
  for (const DecodedImage& decoded : images) {
    // A dpi in the layout overrides the resolution each decoded image states.
    PixelDensity density = layout.dpi ? PixelDensity{*layout.dpi, *layout.dpi} : decoded.resolution;
    const bool turn = layout.orientation
                          ? *layout.orientation == PageOrientation::landscape
                          : label_turns_to_fit(decoded.image.width, decoded.image.height, density,
                                               page.printable.width, page.printable.height,
                                               page.device, layout.fit);
    BgraImage turned;
    if (turn) {
      turned = turned_anticlockwise(decoded.image);
      // Turning swaps the image's axes, so their densities swap with them.
      std::swap(density.x, density.y);
    }
    const BgraImage& image = turn ? turned : decoded.image;
    DeviceRect place = place_image(image.width, image.height, density, page.printable.width,
                                   page.printable.height, page.device, layout.fit);
    // Placement is computed within the printable area, then moved to page coordinates.
    place.x += page.printable.x;
    place.y += page.printable.y;
    GrayPage drawn = draw_on_page(image, place, page.width, page.height);
    // Queues that print only black and white get the grey page thresholded before it is encoded.
    if (page.bilevel_only) threshold_to_bilevel(drawn);
    pages.push_back(std::move(drawn));
  }
  return pages;
}

int create_job(http_t* http, const PrintJob& job, const std::vector<CupsOption>& layout) {
  JobOptions options;
  // Copies are always sent; the layout's options follow.
  options.add("copies", std::to_string(job.copies));
  for (const auto& [name, value] : layout) options.add(name.c_str(), value);
  const int job_id = cupsCreateJob(http, job.printer.c_str(), job.title.c_str(), options.count(),
                                   options.options());
  if (job_id <= 0) throw std::runtime_error("cannot create the print job: " + last_cups_error());
  return job_id;
}

int print_document(http_t* http, const PrintJob& job, const std::vector<CupsOption>& layout,
                   const Document& document) {
  const int job_id = create_job(http, job, layout);
  // If sending throws, the guard's destructor cancels the job; mark_complete runs only after the
  // whole document went.
  JobGuard guard(http, job.printer, job_id);
  send_document(http, job, document, job_id);
  guard.mark_complete();
  return job_id;
}

bool looks_like_pdf(std::string_view bytes) {
  return bytes.starts_with("%PDF-");
}

}  // namespace

SubmittedJob submit_job(http_t* http, const PrintJob& job) {
  // Refused before any job exists, so a mislabelled document never reaches the queue.
  if (job.format == DocumentFormat::pdf && !looks_like_pdf(job.document)) {
    throw std::runtime_error("the label is not a PDF document");
  }
  const Document as_sent{job.document, mime_type(job.format)};
  if (!is_image_format(job.format)) {
    // Non-images count as one page and carry their layout as job options.
    return SubmittedJob{print_document(http, job, cups_layout_options(http, job), as_sent), 1};
  }
  // Decoded even when the bytes go through untouched: a broken image fails here before a job
  // exists, and the number of decoded images becomes the page count.
  const std::vector<DecodedImage> images = decode_images(job.document, job.format);
  const int page_count = static_cast<int>(images.size());
  const std::optional<QueuePage> page = cups_queue_page(http, job);
  if (!page) {
    // No driver to draw for: the printer takes the image itself, checked whole above.
    return SubmittedJob{print_document(http, job, cups_layout_options(http, job), as_sent),
                        page_count};
  }
  // Each decoded image becomes one page of the queue's size.
  const std::vector<GrayPage> pages = label_pages(images, *page, job.layout);
  std::string bytes;
  // The default type serves the PostScript case.
  const char* type = "application/postscript";
  switch (page->language) {
    case PageLanguage::postscript:
      bytes = postscript_pages(pages, page->device);
      break;
    case PageLanguage::cups_raster:
      bytes = raster_pages(pages, page->device, false, page->bilevel_only);
      type = "application/vnd.cups-raster";
      break;
    case PageLanguage::pwg_raster:
      bytes = raster_pages(pages, page->device, true, page->bilevel_only);
      type = "image/pwg-raster";
      break;
  }
  // The pages are the paper's own dots: nothing is to scale or turn them again.
  const std::vector<CupsOption> layout{{CUPS_MEDIA, page->media}};
  return SubmittedJob{print_document(http, job, layout, Document{bytes, type}), page_count};
}

}  // namespace ravlo
