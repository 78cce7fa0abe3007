/*
 * Chooses to write, remove or leave one policy value, and whether the record should call it ours.
 */
#include "owned_value.hpp"

namespace site_policy {

OwnedValueChange plan_owned_value(bool present, bool holds_ours, bool recorded, bool wanted) {
  using Action = OwnedValueChange::Action;
  if (!present) return wanted ? OwnedValueChange{Action::write, true} : OwnedValueChange{};
  // Present but unrecorded or changed since: theirs, left alone.
  if (!recorded || !holds_ours) return {};
  return wanted ? OwnedValueChange{Action::none, true} : OwnedValueChange{Action::remove, false};
}

}  // namespace site_policy
