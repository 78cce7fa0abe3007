#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace ravlo {

// A waiting print holds one of the service's 32 concurrent utility runs for as long as it
// waits. A label has left a working printer's queue within a few seconds, so 10 s is plenty by
// default; 30 s at most keeps a page that waits on a stuck printer from holding a run for long.
// And at most kMostWaitingPrints prints wait at once (wait_slots.hpp), so that waiting prints
// never hold more than a quarter of the runs.
inline constexpr int kDefaultWaitSeconds = 10;
inline constexpr int kMostWaitSeconds = 30;

struct WaitSettings {
  bool wait = false;
  int seconds = kDefaultWaitSeconds;
};

// "wait" (true or false) and "wait_seconds" (a whole number from 1 to kMostWaitSeconds, which
// counts only with "wait": true). Throws std::runtime_error with a one-line reason.
WaitSettings read_wait_settings(const nlohmann::json& settings);

// "job": a positive whole number, or nothing when absent or null. Throws std::runtime_error.
std::optional<int> read_job_setting(const nlohmann::json& settings);

}  // namespace ravlo
