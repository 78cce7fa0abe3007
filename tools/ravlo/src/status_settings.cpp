/*
 * Reads the wait and job members from a request's parsed settings, treating a missing or null
 * member as absent and accepting any JSON number whose value is whole and in range.
 */
#include "status_settings.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace ravlo {
namespace {

// JSON has one number type: 5.0 is still a whole number, 5.5 is not.
std::optional<std::int64_t> whole_number(const nlohmann::json& value) {
  // Unsigned values above the int64 maximum, such as 2^63, give nothing rather than wrapping to a
  // negative number.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // The ±2^53 bound keeps the int64 cast defined; the round trip then rejects fractions: 5.5
    // casts to 5, which differs from 5.5.
    constexpr double kLargest = 9007199254740992.0;  // 2^53: every whole double below is exact
    if (number >= -kLargest && number <= kLargest &&
        number == static_cast<double>(static_cast<std::int64_t>(number))) {
      return static_cast<std::int64_t>(number);
    }
  }
  return std::nullopt;
}

const nlohmann::json* member(const nlohmann::json& settings, const char* name) {
  const auto found = settings.find(name);
  // A null member counts as absent, so "job": null behaves as if no job were given.
  if (found == settings.end() || found->is_null()) return nullptr;
  return &*found;
}

}  // namespace

WaitSettings read_wait_settings(const nlohmann::json& settings) {
  WaitSettings waiting;
  if (const auto* wait = member(settings, "wait")) {
    if (!wait->is_boolean()) throw std::runtime_error("\"wait\" must be true or false");
    waiting.wait = wait->get<bool>();
  }
  if (const auto* seconds = member(settings, "wait_seconds")) {
    const auto number = whole_number(*seconds);
    // Checked whether or not "wait" is true, so a bad value fails the request even when it will
    // not wait.
    if (!number || *number < 1 || *number > kMostWaitSeconds) {
      throw std::runtime_error("\"wait_seconds\" must be a whole number from 1 to " +
                               std::to_string(kMostWaitSeconds));
    }
    waiting.seconds = static_cast<int>(*number);
  }
  return waiting;
}

std::optional<int> read_job_setting(const nlohmann::json& settings) {
  const auto* job = member(settings, "job");
  if (job == nullptr) return std::nullopt;
  const auto number = whole_number(*job);
  // Checked on the 64-bit value before the cast, so 4294967296 is refused rather than narrowed
  // into an int.
  if (!number || *number < 1 || *number > std::numeric_limits<int>::max()) {
    throw std::runtime_error("\"job\" must be a positive whole number");
  }
  return static_cast<int>(*number);
}

}  // namespace ravlo
