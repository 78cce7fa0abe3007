/*
 * Fills the printer-status and wait members of the printinfo and print answers by asking the
 * PrintSystem, then turning its results into JSON with the status_members helpers.
 */
#include "status_answers.hpp"

#include <chrono>
#include <stdexcept>
#include <string>

#include "job_wait.hpp"
#include "status_members.hpp"
#include "wait_slots.hpp"

namespace ravlo {

using nlohmann::ordered_json;

void add_printer_status(ordered_json& answer, PrintSystem& print_system, const PrinterInfo& printer,
                        std::optional<int> job_id) {
  // Asked first, so that an unknown job fails before the slower questions to the driver.
  std::optional<JobStatus> job;
  if (job_id) {
    job = print_system.find_job(printer.name, *job_id);
    if (!job) {
      throw std::runtime_error("printer \"" + printer.name + "\" has no job " +
                               std::to_string(*job_id));
    }
  }
  // Asked only once any requested job is known; if this query throws, the function has written
  // nothing into the answer, because every member is set after it.
  const PrinterMedia media = print_system.printer_media(printer.name);
  answer["reasons"] = printer.reasons;
  answer["papers"] = papers_json(media.papers);
  answer["default_paper"] =
      media.default_paper ? ordered_json(*media.default_paper) : ordered_json(nullptr);
  answer["resolutions"] = resolutions_json(media.resolutions);
  if (job) answer["job"] = job_json(*job);
}

void add_wait_outcome(ordered_json& answer, PrintSystem& print_system, const std::string& printer,
                      int job_id, const WaitSettings& waiting) {
  // The unique_ptr keeps the place taken until the function returns, so it covers the whole wait;
  // with 10 waiting seconds the limit passed on is 10000 ms.
  const std::unique_ptr<WaitSlot> place = try_take_wait_slot();
  const std::chrono::milliseconds limit =
      place ? std::chrono::seconds(waiting.seconds) : std::chrono::milliseconds(0);
  const WaitOutcome outcome = wait_for_job(print_system, printer, job_id, limit);
  answer["job_status"] = job_json(outcome.job);
  answer["final"] = outcome.final;
}

}  // namespace ravlo
