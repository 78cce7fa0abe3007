#include "numbered_list.hpp"

#include <algorithm>

#include "site_origin.hpp"

namespace site_policy {

namespace {

bool holds(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

ListChange plan_list_change(const NumberedEntries& entries, const std::vector<std::string>& ours,
                            const std::vector<std::string>& wanted) {
  ListChange change;
  std::vector<std::string> recorded;
  for (const std::string& origin : ours) recorded.push_back(comparable_entry(origin));

  // The seen run is 1..last_seen; entries beyond it are left exactly as they are.
  unsigned last_seen = 0;
  while (entries.contains(last_seen + 1)) ++last_seen;

  // Ours is the last entry of each recorded origin: ours were added after what was there.
  std::map<std::string, unsigned> our_number;
  for (const auto& [number, text] : entries) {
    if (!text) continue;
    std::string entry = comparable_entry(*text);
    if (holds(recorded, entry)) our_number[entry] = number;
  }
  std::vector<unsigned> doomed;
  for (const auto& [origin, number] : our_number) {
    if (holds(wanted, origin)) {
      change.ours.push_back(origin);
    } else {
      doomed.push_back(number);
    }
  }
  std::sort(doomed.begin(), doomed.end());
  change.deletions = doomed;

  // Close the gaps the deletions leave in the seen run.
  unsigned next = 1;
  for (unsigned number = 1; number <= last_seen; ++number) {
    if (std::binary_search(doomed.begin(), doomed.end(), number)) continue;
    if (number != next) change.moves.emplace_back(number, next);
    ++next;
  }

  // Every entry still there, as compared, so that no origin is added twice.
  std::vector<std::string> present;
  for (const auto& [number, text] : entries) {
    if (text && !std::binary_search(doomed.begin(), doomed.end(), number)) {
      present.push_back(comparable_entry(*text));
    }
  }
  for (const std::string& origin : wanted) {
    if (holds(present, origin)) continue;
    // Past the seen run the numbers may hold unseen entries: ours take the free ones.
    while (entries.contains(next) && next > last_seen) ++next;
    change.additions.emplace_back(next++, origin);
    present.push_back(origin);
    change.ours.push_back(origin);
  }
  // The record follows the order wanted gives.
  std::vector<std::string> ordered;
  for (const std::string& origin : wanted) {
    if (holds(change.ours, origin)) ordered.push_back(origin);
  }
  change.ours = ordered;
  return change;
}

}  // namespace site_policy
