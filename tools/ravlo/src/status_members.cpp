/*
 * Builds the JSON for papers, resolutions and a job, with ordered_json keeping each object's
 * members in the order written.
 */
#include "status_members.hpp"

namespace ravlo {

using nlohmann::ordered_json;

ordered_json papers_json(const std::vector<Paper>& papers) {
  // Starts as an explicit array so an empty list serialises as [] rather than null.
  ordered_json list = ordered_json::array();
  for (const Paper& paper : papers) {
    list.push_back(ordered_json{
        {"name", paper.name}, {"width_mm", paper.width_mm}, {"height_mm", paper.height_mm}});
  }
  return list;
}

ordered_json resolutions_json(const std::vector<Resolution>& resolutions) {
  ordered_json list = ordered_json::array();
  for (const Resolution& resolution : resolutions) {
    list.push_back(ordered_json{{"x_dpi", resolution.x_dpi}, {"y_dpi", resolution.y_dpi}});
  }
  return list;
}

ordered_json job_json(const JobStatus& job) {
  return ordered_json{
      {"id", job.id}, {"state", job.state}, {"reasons", job.reasons}, {"pages", job.pages}};
}

}  // namespace ravlo
