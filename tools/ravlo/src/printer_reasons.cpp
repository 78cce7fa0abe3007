/*
 * Turns the reason keywords that CUPS or IPP report for a printer or a job into the list the
 * answer carries. For printers, split_severity first separates any -error, -warning or -report
 * suffix. The name left is then sorted into CUPS notes, IPP keywords or vendor keywords. Every
 * kept reason goes through add_reason, which alone enforces no repeats and the kMostReasons bound.
 */
#include "printer_reasons.hpp"

#include <algorithm>
#include <array>

namespace ravlo {
namespace {

enum class Severity { error, warning, report };

struct Keyword {
  std::string_view name;
  Severity severity;
};

// IPP: a reason without a suffix counts as an error.
Keyword split_severity(std::string_view keyword) {
  constexpr std::array<std::pair<std::string_view, Severity>, 3> kSuffixes{{
      {"-error", Severity::error},
      {"-warning", Severity::warning},
      {"-report", Severity::report},
  }};
  for (const auto& [suffix, severity] : kSuffixes) {
    // The strict > keeps a bare suffix whole: "-error" has the same length as its suffix, so its
    // name stays "-error". That fails is_ipp_keyword and, at error severity, becomes "other".
    if (keyword.size() > suffix.size() && keyword.ends_with(suffix)) {
      return {keyword.substr(0, keyword.size() - suffix.size()), severity};
    }
  }
  return {keyword, Severity::error};
}

// IPP keywords are lower-case letters, digits and hyphens; anything else is a vendor's own.
bool is_ipp_keyword(std::string_view keyword) {
  // The first character must be a lower-case letter, so "-foo" or "3d-ink" counts as a vendor
  // keyword.
  return !keyword.empty() && keyword.front() >= 'a' && keyword.front() <= 'z' &&
         std::all_of(keyword.begin(), keyword.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
         });
}

bool is_cups_note(std::string_view keyword) {
  return keyword.starts_with("cups-");
}

bool stops_a_cups_queue(std::string_view keyword) {
  return keyword == "cups-missing-filter" || keyword == "cups-insecure-filter";
}

}  // namespace

void add_reason(std::vector<std::string>& reasons, std::string_view reason) {
  // An empty reason is skipped. Once 32 are held, later reasons are dropped silently, so earlier
  // ones win.
  if (reasons.size() >= kMostReasons || reason.empty()) return;
  if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
    reasons.emplace_back(reason);
  }
}

std::vector<std::string> printer_reasons_from_cups(const std::vector<std::string>& keywords,
                                                   bool queue_stopped) {
  std::vector<std::string> reasons;
  // Added before any keyword so that "paused" leads the list; if CUPS also sends "paused",
  // add_reason drops the repeat.
  if (queue_stopped) add_reason(reasons, "paused");
  for (const std::string& given : keywords) {
    const Keyword keyword = split_severity(given);
    if (keyword.name == "none") continue;
    if (is_cups_note(keyword.name)) {
      if (stops_a_cups_queue(keyword.name)) add_reason(reasons, "other");
    } else if (is_ipp_keyword(keyword.name)) {
      add_reason(reasons, keyword.name);
    } else if (keyword.severity != Severity::report) {
      add_reason(reasons, "other");
    }
  }
  return reasons;
}

std::vector<std::string> job_reasons_from_ipp(const std::vector<std::string>& keywords,
                                              bool job_ended) {
  std::vector<std::string> reasons;
  for (const std::string& keyword : keywords) {
    // The keyword is compared whole, with no severity split, so an IPP job keyword passes through
    // exactly as given.
    if (keyword == "none" || (job_ended && keyword == "processing-to-stop-point")) continue;
    add_reason(reasons, keyword);
  }
  return reasons;
}

}  // namespace ravlo
