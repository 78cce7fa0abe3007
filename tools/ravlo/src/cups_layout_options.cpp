#include "cups_layout_options.hpp"

#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "cups_status.hpp"
#include "paper_choice.hpp"
#include "paper_names.hpp"
#include "printer_media.hpp"

namespace ravlo {
namespace {

std::string millimetres(PaperSize size) {
  std::ostringstream text;
  text << size.width_mm << " x " << size.height_mm << " mm";
  return text.str();
}

// The size a paper's name gives: CUPS's own names (PWG, legacy such as `Letter`, PPD such as
// `w288h144`), then the shared vocabulary of sizes in names.
std::optional<PaperSize> size_of_name(const std::string& name) {
  const char* text = name.c_str();
  const pwg_media_t* media = pwgMediaForPWG(text);
  if (media == nullptr) media = pwgMediaForLegacy(text);
  if (media == nullptr) media = pwgMediaForPPD(text);
  if (media != nullptr && media->width > 0 && media->length > 0) {
    return PaperSize{millimetres_from_hundredths(media->width),
                     millimetres_from_hundredths(media->length)};
  }
  return paper_size_of_name(name);
}

// What CUPS calls a paper the queue does not list: the standard size within CUPS's tolerance,
// else a custom size of exactly these sides.
std::string media_of_size(PaperSize size) {
  const pwg_media_t* media = pwgMediaForSize(static_cast<int>(std::lround(size.width_mm * 100)),
                                             static_cast<int>(std::lround(size.height_mm * 100)));
  if (media == nullptr || media->pwg == nullptr) {
    throw std::runtime_error("CUPS has no name for paper of " + millimetres(size));
  }
  return media->pwg;
}

}  // namespace

std::optional<std::string> cups_media(http_t* http, const PrintJob& job) {
  const PageLayout& layout = job.layout;
  if (!layout.paper_size && !layout.paper_name) return std::nullopt;
  std::vector<DriverPaper> papers;
  for (const Paper& paper : cups_printer_media(http, job.printer).papers) {
    papers.push_back(DriverPaper{0, paper.name, PaperSize{paper.width_mm, paper.height_mm}});
  }
  std::optional<PaperSize> wanted = layout.paper_size;
  if (layout.paper_name) {
    // The queue's own names first, as printinfo lists them.
    if (auto paper = paper_of_name(papers, *layout.paper_name)) return paper->name;
    wanted = size_of_name(*layout.paper_name);
    // A queue that lists no papers (a raw queue, say) leaves the choice to the printer.
    if (!wanted) {
      if (papers.empty()) return *layout.paper_name;
      throw std::runtime_error("the printer has no paper named \"" + *layout.paper_name + "\"");
    }
  }
  if (papers.empty()) return media_of_size(*wanted);
  // Any paper the queue lists whose sides are within 1 mm, as the Windows build matches them.
  if (auto paper = paper_of_size(papers, *wanted)) return paper->name;
  throw std::runtime_error("the printer has no paper of " + millimetres(*wanted));
}

std::vector<CupsOption> cups_layout_options(http_t* http, const PrintJob& job) {
  std::vector<CupsOption> options;
  if (job.format == DocumentFormat::raw) return options;
  const PageLayout& layout = job.layout;
  if (auto media = cups_media(http, job)) options.emplace_back(CUPS_MEDIA, std::move(*media));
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
