#include "cups_layout_options.hpp"

#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace ravlo {
namespace {

struct DestinationFree {
  void operator()(cups_dest_t* destination) const { cupsFreeDests(1, destination); }
};
struct DestinationInfoFree {
  void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};

std::string millimetres(PaperSize size) {
  std::ostringstream text;
  text << size.width_mm << " x " << size.height_mm << " mm";
  return text.str();
}

// The PWG name CUPS and IPP printers know a paper by: the standard size within CUPS's tolerance,
// else a custom size of exactly these sides.
std::string media_name(const PageLayout& layout) {
  if (layout.paper_size) {
    const pwg_media_t* media =
        pwgMediaForSize(static_cast<int>(std::lround(layout.paper_size->width_mm * 100)),
                        static_cast<int>(std::lround(layout.paper_size->height_mm * 100)));
    if (media == nullptr || media->pwg == nullptr) {
      throw std::runtime_error("CUPS has no name for paper of " + millimetres(*layout.paper_size));
    }
    return media->pwg;
  }
  const char* name = layout.paper_name->c_str();
  const pwg_media_t* media = pwgMediaForPWG(name);
  if (media == nullptr) media = pwgMediaForLegacy(name);
  if (media == nullptr) media = pwgMediaForPPD(name);
  return media != nullptr && media->pwg != nullptr ? media->pwg : *layout.paper_name;
}

void check_media_supported(http_t* http, const PrintJob& job, const std::string& media) {
  const std::unique_ptr<cups_dest_t, DestinationFree> destination(
      cupsGetNamedDest(http, job.printer.c_str(), nullptr));
  if (!destination) throw std::runtime_error("cannot ask the queue for its papers");
  const std::unique_ptr<cups_dinfo_t, DestinationInfoFree> info(
      cupsCopyDestInfo(http, destination.get()));
  if (!info) throw std::runtime_error("cannot ask the queue for its papers");
  // A queue that lists no papers (a raw queue, say) leaves the choice to the printer.
  if (cupsFindDestSupported(http, destination.get(), info.get(), CUPS_MEDIA) == nullptr) return;
  if (!cupsCheckDestSupported(http, destination.get(), info.get(), CUPS_MEDIA, media.c_str())) {
    throw std::runtime_error("the printer has no paper " + media);
  }
}

}  // namespace

std::vector<CupsOption> cups_layout_options(http_t* http, const PrintJob& job) {
  std::vector<CupsOption> options;
  if (job.format == DocumentFormat::raw) return options;
  const PageLayout& layout = job.layout;
  if (layout.paper_size || layout.paper_name) {
    std::string media = media_name(layout);
    check_media_supported(http, job, media);
    options.emplace_back(CUPS_MEDIA, std::move(media));
  }
  if (layout.orientation) {
    // IPP's enum: 3 portrait, 4 landscape.
    options.emplace_back(CUPS_ORIENTATION,
                         *layout.orientation == PageOrientation::landscape ? "4" : "3");
  }
  if (job.format == DocumentFormat::text) return options;
  switch (layout.fit) {
    case ImageFit::contain:
      options.emplace_back("print-scaling", "fit");
      break;
    case ImageFit::none:
      options.emplace_back("print-scaling", "none");
      if (layout.dpi) options.emplace_back("ppi", std::to_string(std::lround(*layout.dpi)));
      break;
    case ImageFit::fill:
      throw std::runtime_error(
          "\"fit\" \"fill\" is not printed through CUPS, which cannot stretch; use contain");
  }
  return options;
}

}  // namespace ravlo
