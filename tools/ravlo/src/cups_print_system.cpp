#include "cups_connection.hpp"
#include "cups_printing.hpp"
#include "cups_queries.hpp"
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
  int submit_job(const PrintJob& job) override { return ravlo::submit_job(http_.get(), job); }

 private:
  CupsConnection http_;
};

}  // namespace

std::unique_ptr<PrintSystem> open_print_system() {
  return std::make_unique<CupsPrintSystem>(connect_to_cups());
}

}  // namespace ravlo
