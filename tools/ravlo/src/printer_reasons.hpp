#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ravlo {

// A printer in trouble reports a handful of reasons at once; a list that long is already more
// than a page can show, and the bound keeps a misbehaving driver or backend from filling the
// answer.
inline constexpr std::size_t kMostReasons = 32;

// CUPS's printer-state-reasons as the answer gives them: IPP keywords without the severity
// suffix ("media-empty-error", "media-empty-warning" and "media-empty-report" all become
// "media-empty": a page shows the same thing for each, and the printer's state already says
// whether it stopped). "none" says nothing and goes. CUPS's own notes on how it drives the queue
// ("cups-waiting-for-job-completed", "cups-remote-...") go too, except the ones that mean the
// queue cannot print ("cups-missing-filter", "cups-insecure-filter"), which become "other". A
// vendor's keyword (one outside the IPP keyword syntax, such as "com.example-ribbon-out")
// becomes "other", unless it was only a report. Repeats go; at most kMostReasons are kept, in
// the order CUPS gave them. A stopped CUPS queue holds its jobs until someone resumes it, which
// IPP calls "paused"; cupsd does not always say so (a queue added disabled reports "none"), so a
// stopped queue is always "paused" first.
std::vector<std::string> printer_reasons_from_cups(const std::vector<std::string>& keywords,
                                                   bool queue_stopped);

// IPP job-state-reasons as they are, without "none" and repeats, at most kMostReasons. A job
// that has ended is past any stop point: cupsd leaves "processing-to-stop-point" on jobs it
// completed or aborted, where a page would read it as a job still being stopped, so it goes.
std::vector<std::string> job_reasons_from_ipp(const std::vector<std::string>& keywords,
                                              bool job_ended);

// Appends `reason` unless it is already there or the list is full.
void add_reason(std::vector<std::string>& reasons, std::string_view reason);

}  // namespace ravlo
