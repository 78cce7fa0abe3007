#include "cups_status.hpp"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "cups_connection.hpp"
#include "printer_reasons.hpp"

namespace ravlo {
namespace {

// HTTP_URI_CODING_ALL encodes the queue name into the path, so names with spaces still give a
// valid URI; a name that cannot be encoded throws.
std::string printer_uri(const std::string& printer) {
  char uri[HTTP_MAX_URI];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                       "/printers/%s", printer.c_str()) != HTTP_URI_STATUS_OK) {
    throw std::runtime_error("the printer name \"" + printer + "\" makes no valid URI");
  }
  return uri;
}

// `wanted` may be any container of const char* with size() and data(), such as the std::arrays
// below.
IppMessage attribute_request(ipp_op_t operation, const std::string& printer, const auto& wanted) {
  IppMessage request(ippNewRequest(operation));
  if (!request) throw std::runtime_error("out of memory for an IPP request");
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               printer_uri(printer).c_str());
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(wanted.size()), nullptr, wanted.data());
  return request;
}

// IPP_TAG_ZERO accepts any value tag. A missing attribute gives an empty list, and null values are
// skipped.
std::vector<std::string> strings_of(ipp_t* response, const char* name) {
  std::vector<std::string> values;
  ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
  const int count = attribute != nullptr ? ippGetCount(attribute) : 0;
  for (int i = 0; i < count; ++i) {
    if (const char* value = ippGetString(attribute, i, nullptr); value != nullptr) {
      values.emplace_back(value);
    }
  }
  return values;
}

// Only the first value is read; a missing or non-integer attribute reads as 0.
int integer_of(ipp_t* response, const char* name) {
  ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_INTEGER);
  return attribute != nullptr ? ippGetInteger(attribute, 0) : 0;
}

// The ranges a printer with custom sizes gives (custom_min_..., custom_max_...) are bounds, not
// papers.
bool is_size_range(std::string_view name) {
  return name.starts_with("custom_min_") || name.starts_with("custom_max_");
}

// Tries the name as a PWG name, then as a legacy IPP name, then as a PPD name; a name none of them
// knows gives null, and its paper is dropped.
pwg_media_t* media_for(const std::string& name) {
  if (pwg_media_t* media = pwgMediaForPWG(name.c_str())) return media;
  if (pwg_media_t* media = pwgMediaForLegacy(name.c_str())) return media;
  return pwgMediaForPPD(name.c_str());
}

// For example, 80 dots per centimetre gives 203.2, which rounds to 203.
int dots_per_inch(int value, ipp_res_t units) {
  constexpr double kCentimetresPerInch = 2.54;
  return units == IPP_RES_PER_CM ? static_cast<int>(std::lround(value * kCentimetresPerInch))
                                 : value;
}

// The queue a job-printer-uri names: the part after /printers/ or /classes/, decoded.
std::string queue_of(const char* job_printer_uri) {
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, job_printer_uri, scheme, sizeof scheme, user,
                      sizeof user, host, sizeof host, &port, resource,
                      sizeof resource) < HTTP_URI_STATUS_OK) {
    return {};
  }
  const std::string_view path = resource;
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(slash + 1));
}

}  // namespace

PrinterMedia cups_printer_media(http_t* http, const std::string& printer) {
  constexpr std::array<const char*, 3> kWanted{"media-supported", "media-default",
                                               "printer-resolution-supported"};
  IppMessage response =
      send_request(http, attribute_request(IPP_OP_GET_PRINTER_ATTRIBUTES, printer, kWanted));
  // Any status other than success throws, so a media list is returned only from a full answer.
  if (!is_success(ippGetStatusCode(response.get()))) {
    throw std::runtime_error("the CUPS server refused to describe the media of \"" + printer +
                             "\": " + last_cups_error());
  }
  PrinterMedia media;
  for (const std::string& name : strings_of(response.get(), "media-supported")) {
    // Range entries are skipped; every other name that libcups can size becomes a paper in
    // millimetres.
    if (is_size_range(name)) continue;
    if (const pwg_media_t* size = media_for(name)) {
      add_paper(media.papers, Paper{name, millimetres_from_hundredths(size->width),
                                    millimetres_from_hundredths(size->length)});
    }
  }
  const std::vector<std::string> defaults = strings_of(response.get(), "media-default");
  // The keyword "none" counts as no default, the same as a missing attribute.
  if (!defaults.empty() && defaults.front() != "none") media.default_paper = defaults.front();
  ipp_attribute_t* resolutions =
      ippFindAttribute(response.get(), "printer-resolution-supported", IPP_TAG_RESOLUTION);
  const int count = resolutions != nullptr ? ippGetCount(resolutions) : 0;
  for (int i = 0; i < count; ++i) {
    int y = 0;
    ipp_res_t units = IPP_RES_PER_INCH;
    const int x = ippGetResolution(resolutions, i, &y, &units);
    add_resolution(media.resolutions, Resolution{dots_per_inch(x, units), dots_per_inch(y, units)});
  }
  return media;
}

std::optional<JobStatus> cups_find_job(http_t* http, const std::string& printer, int job_id) {
  constexpr std::array<const char*, 6> kWanted{"job-id",
                                               "job-state",
                                               "job-state-reasons",
                                               "job-impressions-completed",
                                               "job-printer-uri",
                                               "job-media-sheets-completed"};
  IppMessage request = attribute_request(IPP_OP_GET_JOB_ATTRIBUTES, printer, kWanted);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  IppMessage response = send_request(http, std::move(request));
  const ipp_status_t status = ippGetStatusCode(response.get());
  // NOT_FOUND means the job is unknown or already dropped from the history; it is reported as no
  // job rather than as an error.
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::nullopt;
  if (!is_success(status)) {
    throw std::runtime_error("the CUPS server refused to describe job " + std::to_string(job_id) +
                             ": " + last_cups_error());
  }
  // Job ids count across the whole server; a job of another queue is not this printer's.
  ipp_attribute_t* queue_uri = ippFindAttribute(response.get(), "job-printer-uri", IPP_TAG_URI);
  const char* uri = queue_uri != nullptr ? ippGetString(queue_uri, 0, nullptr) : nullptr;
  // The queue is compared without regard to case; a job without a job-printer-uri is treated as
  // not this queue's.
  if (uri == nullptr || strcasecmp(queue_of(uri).c_str(), printer.c_str()) != 0) {
    return std::nullopt;
  }
  JobStatus job;
  job.id = job_id;
  ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
  // A missing job-state is read as pending.
  job.state = ipp_job_state_name(state != nullptr ? ippGetInteger(state, 0) : IPP_JSTATE_PENDING);
  job.reasons = job_reasons_from_ipp(strings_of(response.get(), "job-state-reasons"),
                                     is_final_job_state(job.state));
  // Filters count impressions; a raw job's pages are counted only when its backend reports
  // them, as sheets.
  job.pages = std::max(integer_of(response.get(), "job-impressions-completed"),
                       integer_of(response.get(), "job-media-sheets-completed"));
  return job;
}

}  // namespace ravlo
