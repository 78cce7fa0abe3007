#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job_status.hpp"
#include "printer_media.hpp"
#include "settings.hpp"

namespace ravlo {

struct PrinterInfo {
  std::string name;   // as the print system spells it
  std::string state;  // "idle", "printing" or "stopped"
  bool accepting = false;
  std::optional<std::string> make_and_model;
  std::optional<std::string> location;
  std::optional<std::string> info;
  int queued_jobs = 0;
  // IPP printer-state-reasons keywords (printer_reasons.hpp); empty when there is nothing to say.
  std::vector<std::string> reasons;
};

struct PrintJob {
  std::string printer;  // an existing queue, as find_printer() names it
  std::string_view document;
  DocumentFormat format = DocumentFormat::raw;
  int copies = 1;
  std::string title;
  PageLayout layout;
};

// A job the print system took: its id, and the pages of one copy (a multi-page image prints a
// page for each of its pages).
struct SubmittedJob {
  int id = 0;
  int pages = 1;
};

// What the verbs need from the platform's print system. Every member throws std::runtime_error
// with a one-line reason when the print system cannot be asked or refuses.
class PrintSystem {
 public:
  PrintSystem() = default;
  PrintSystem(const PrintSystem&) = delete;
  PrintSystem& operator=(const PrintSystem&) = delete;
  virtual ~PrintSystem() = default;

  // Every queue, in the print system's order.
  virtual std::vector<std::string> printer_names() = 0;
  // Nothing when there is no default printer.
  virtual std::optional<std::string> default_printer() = 0;
  // Nothing when there is no queue of that name.
  virtual std::optional<PrinterInfo> find_printer(const std::string& name) = 0;
  // A failure after the job exists ends the job, so that the printer never
  // gets part of a label; a format the print system cannot take is refused before any job.
  virtual SubmittedJob submit_job(const PrintJob& job) = 0;

  // What the printer can take (printer_media.hpp), for an existing queue.
  virtual PrinterMedia printer_media(const std::string& printer) = 0;
  // Nothing when the print system knows no job of that id on that printer.
  virtual std::optional<JobStatus> find_job(const std::string& printer, int job_id) = 0;
  // The end of a job that find_job() no longer knows, judged from what was last seen of it;
  // nothing when the print system does not let us know how it ended.
  virtual std::optional<JobStatus> job_after_leaving(const std::string& printer,
                                                     const JobStatus& last_seen) = 0;
};

// The platform's print system (CUPS or the Windows spooler), ready to be asked.
std::unique_ptr<PrintSystem> open_print_system();

}  // namespace ravlo
