#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace site_policy {

// A list policy as Windows keeps it: a registry key whose values are named
// "1", "2", ... in order. Browsers read "1" upwards and stop at the first
// number missing, so a list must stay without gaps where it matters, and
// entries past a gap are not seen.
//
// The entries by number; a value that is not text is nothing here, kept
// where it is and never taken for one of ours.
using NumberedEntries = std::map<unsigned, std::optional<std::string>>;

// What to do to one list key, in this order: delete, then move (each move's
// target is free once the moves before it are done), then add.
struct ListChange {
  std::vector<unsigned> deletions;
  std::vector<std::pair<unsigned, unsigned>> moves;  // from, to
  std::vector<std::pair<unsigned, std::string>> additions;
  // The entries of the list that are ours afterwards: the record to keep.
  std::vector<std::string> ours;

  bool empty() const { return deletions.empty() && moves.empty() && additions.empty(); }
};

// Makes the list hold wanted among its entries, given which of them are ours
// (the record kept when they were added). Our entries no longer wanted go;
// the entries seen after them move down to close the gap, in their order; a
// wanted origin the list lacks is added after its last seen entry. Entries
// someone else wrote keep their text and order, and stay seen or unseen as
// they were; an origin they hold already is not added again, nor counted as
// ours. Entries are compared by comparable_entry.
ListChange plan_list_change(const NumberedEntries& entries, const std::vector<std::string>& ours,
                            const std::vector<std::string>& wanted);

}  // namespace site_policy
