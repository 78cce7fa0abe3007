#include "cups_connection.hpp"
#include "cups_printing.hpp"
#include "cups_queries.hpp"
#include "cups_status.hpp"
#include "print_system.hpp"

namespace ravlo {
namespace {

class CupsPrintSystem final : public PrintSystem {
 public:
  explicit CupsPrintSystem(CupsConnection http) : http_(std::move(http)) {}

  std::vector<std::string> printer_names() override { return list_printers(http_.get()); }
  std::optional<std::string> default_printer() override {
    return ravlo::default_printer(http_.get());
  }
  std::optional<PrinterInfo> find_printer(const std::string& name) override {
    return ravlo::find_printer(http_.get(), name);
  }
  SubmittedJob submit_job(const PrintJob& job) override {
    return ravlo::submit_job(http_.get(), job);
  }
  PrinterMedia printer_media(const std::string& printer) override {
    return cups_printer_media(http_.get(), printer);
  }
  std::optional<JobStatus> find_job(const std::string& printer, int job_id) override {
    return cups_find_job(http_.get(), printer, job_id);
  }
  // CUPS keeps each job in its history after it ends unless told not to; a job gone from it
  // ended in a way that is no longer known.
  std::optional<JobStatus> job_after_leaving(const std::string& /*printer*/,
                                             const JobStatus& /*last_seen*/) override {
    return std::nullopt;
  }

 private:
  CupsConnection http_;
};

}  // namespace

std::unique_ptr<PrintSystem> open_print_system() {
  return std::make_unique<CupsPrintSystem>(connect_to_cups());
}

}  // namespace ravlo
