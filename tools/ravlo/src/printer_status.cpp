/*
 * Walks kStatusReasons in table order, so several bits that share "offline" or "other" give one
 * entry. A work-offline queue then adds "offline".
 */
#include "printer_status.hpp"

#include "printer_reasons.hpp"

namespace ravlo {

std::vector<std::string> spooler_reasons(std::uint32_t status, std::uint32_t attributes) {
  std::vector<std::string> reasons;
  for (const StatusReason& entry : kStatusReasons) {
    if ((status & entry.bit) != 0) add_reason(reasons, entry.reason);
  }
  if ((attributes & spooler_bits::kAttributeWorkOffline) != 0) add_reason(reasons, "offline");
  return reasons;
}

}  // namespace ravlo
