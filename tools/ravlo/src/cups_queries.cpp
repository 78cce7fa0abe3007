/*
 * Answers questions about queues with single IPP requests over an open CUPS connection: the list
 * of queue names, the default queue and one queue's description. Each request asks only for the
 * attributes it reads and goes through send_request; a not-found status is an empty answer rather
 * than an error, while other failing statuses throw. Attributes missing from an answer fall back
 * to fixed values instead of failing.
 */
#include "cups_queries.hpp"

#include <array>
#include <stdexcept>

#include "cups_connection.hpp"
#include "printer_reasons.hpp"

namespace ravlo {
namespace {

std::optional<std::string> text_attribute(ipp_t* response, const char* name) {
  // IPP_TAG_ZERO accepts the attribute whatever its value tag; only its first value is read.
  ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
  if (attribute == nullptr) return std::nullopt;
  const char* value = ippGetString(attribute, 0, nullptr);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string state_name(int printer_state) {
  switch (printer_state) {
    case IPP_PSTATE_PROCESSING:
      return "printing";
    case IPP_PSTATE_STOPPED:
      return "stopped";
    // Idle also stands for any state not named above.
    default:
      return "idle";
  }
}

std::vector<std::string> keywords_of(ipp_t* response, const char* name) {
  std::vector<std::string> keywords;
  // Only keyword-tagged values count; all of them are kept in order.
  ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_KEYWORD);
  const int count = attribute != nullptr ? ippGetCount(attribute) : 0;
  for (int i = 0; i < count; ++i) {
    if (const char* keyword = ippGetString(attribute, i, nullptr)) keywords.emplace_back(keyword);
  }
  return keywords;
}

IppMessage new_request(ipp_op_t operation) {
  IppMessage request(ippNewRequest(operation));
  if (!request) throw std::runtime_error("out of memory for an IPP request");
  return request;
}

// Works with any container of C strings that has size and data, such as the std::array lists
// below.
void request_attributes(ipp_t* request, const auto& names) {
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(names.size()), nullptr, names.data());
}

}  // namespace

std::vector<std::string> list_printers(http_t* http) {
  IppMessage request = new_request(IPP_OP_CUPS_GET_PRINTERS);
  constexpr std::array<const char*, 1> kWanted{"printer-name"};
  request_attributes(request.get(), kWanted);
  IppMessage response = send_request(http, std::move(request));
  const ipp_status_t status = ippGetStatusCode(response.get());
  // A server without queues answers "not found"; that is an empty list, not a failure.
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return {};
  if (!is_success(status)) {
    throw std::runtime_error("the CUPS server refused to list printers: " + last_cups_error());
  }
  std::vector<std::string> names;
  // The answer holds one group per queue, so every printer-name attribute across the whole message
  // is collected, first value only.
  for (ipp_attribute_t* attribute = ippFirstAttribute(response.get()); attribute != nullptr;
       attribute = ippNextAttribute(response.get())) {
    const char* attribute_name = ippGetName(attribute);
    if (attribute_name == nullptr || std::string_view(attribute_name) != "printer-name") continue;
    if (const char* value = ippGetString(attribute, 0, nullptr); value != nullptr) {
      names.emplace_back(value);
    }
  }
  return names;
}

std::optional<std::string> default_printer(http_t* http) {
  const char* name = cupsGetDefault2(http);
  // An empty name is treated as no default.
  if (name == nullptr || *name == '\0') return std::nullopt;
  return std::string(name);
}

std::optional<PrinterInfo> find_printer(http_t* http, const std::string& name) {
  char uri[HTTP_MAX_URI];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                       "/printers/%s", name.c_str()) != HTTP_URI_STATUS_OK) {
    return std::nullopt;
  }
  IppMessage request = new_request(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  constexpr std::array<const char*, 8> kWanted{
      "printer-name",     "printer-state",          "printer-is-accepting-jobs",
      "printer-location", "printer-make-and-model", "printer-info",
      "queued-job-count", "printer-state-reasons"};
  request_attributes(request.get(), kWanted);
  IppMessage response = send_request(http, std::move(request));
  const ipp_status_t status = ippGetStatusCode(response.get());
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::nullopt;
  if (!is_success(status)) {
    throw std::runtime_error("the CUPS server refused to describe printer \"" + name +
                             "\": " + last_cups_error());
  }
  PrinterInfo printer;
  // Falls back to the name asked for when the answer omits printer-name.
  printer.name = text_attribute(response.get(), "printer-name").value_or(name);
  ipp_attribute_t* state = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM);
  // A missing state reads as idle, missing acceptance as not accepting, and a missing job count as
  // 0.
  printer.state = state_name(state != nullptr ? ippGetInteger(state, 0) : IPP_PSTATE_IDLE);
  ipp_attribute_t* accepting =
      ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
  printer.accepting = accepting != nullptr && ippGetBoolean(accepting, 0) != 0;
  printer.make_and_model = text_attribute(response.get(), "printer-make-and-model");
  printer.location = text_attribute(response.get(), "printer-location");
  printer.info = text_attribute(response.get(), "printer-info");
  ipp_attribute_t* jobs = ippFindAttribute(response.get(), "queued-job-count", IPP_TAG_INTEGER);
  printer.queued_jobs = jobs != nullptr ? ippGetInteger(jobs, 0) : 0;
  // The stopped state is passed along with the reason keywords.
  printer.reasons = printer_reasons_from_cups(keywords_of(response.get(), "printer-state-reasons"),
                                              printer.state == "stopped");
  return printer;
}

}  // namespace ravlo
