#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "print_system.hpp"
#include "status_settings.hpp"

namespace ravlo {

// printinfo's members beyond the queue's description: "reasons", "papers", "default_paper",
// "resolutions" and, when a job is asked after, "job". A job the print system does not know on
// that printer fails the request (std::runtime_error).
void add_printer_status(nlohmann::ordered_json& answer, PrintSystem& print_system,
                        const PrinterInfo& printer, std::optional<int> job_id);

// A waiting print's members after "job": "job_status" (the job as printinfo describes it) and
// "final". Waits only while it holds one of the waiting places (wait_slots.hpp); without one it
// answers the job's state at once, not final.
void add_wait_outcome(nlohmann::ordered_json& answer, PrintSystem& print_system,
                      const std::string& printer, int job_id, const WaitSettings& waiting);

}  // namespace ravlo
