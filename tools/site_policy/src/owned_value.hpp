#pragma once

namespace site_policy {

// One policy value (not a list) that we set where the administrator set
// nothing, such as Firefox's ImportEnterpriseRoots on Windows: the rule the
// list entries follow, for a single value.
struct OwnedValueChange {
  enum class Action { none, write, remove };
  Action action = Action::none;
  bool ours = false;  // the record to keep
};

// present: whether the value exists; holds_ours: whether it holds the value we
// write; recorded: whether the record says we wrote it. A value someone else
// wrote, or changed since we wrote it, is theirs: kept and never removed.
OwnedValueChange plan_owned_value(bool present, bool holds_ours, bool recorded, bool wanted);

}  // namespace site_policy
