#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "job_status.hpp"
#include "printer_media.hpp"

namespace ravlo {

// The JSON of what printinfo and a waiting print answer about a printer and a job.
nlohmann::ordered_json papers_json(const std::vector<Paper>& papers);
nlohmann::ordered_json resolutions_json(const std::vector<Resolution>& resolutions);
nlohmann::ordered_json job_json(const JobStatus& job);

}  // namespace ravlo
