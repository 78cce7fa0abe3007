#include "service/print_key_table.hpp"

#include <utility>

namespace service {

PrintKeyTable::ClaimResult PrintKeyTable::claim(std::string_view key,
                                                const PrintFingerprint& fingerprint,
                                                std::string_view owner_name, TimePoint now) {
  forget_expired(now);
  if (auto found = entries_.find(key); found != entries_.end()) {
    const Entry& entry = found->second;
    if (entry.fingerprint != fingerprint) return {Claim::conflict, {}};
    switch (entry.state) {
      case State::running:
        return {Claim::joins, {}};
      case State::kept:
        return {Claim::replays, entry.answer};
      case State::not_kept:
        return {Claim::not_kept, {}};
    }
  }

  auto owner_place = owners_.find(owner_name);
  // A connection at its share makes room from its own keys alone, so that
  // it cannot push anyone else's out; past the whole table's length, the
  // oldest answered key of all goes.
  if (owner_place != owners_.end() && owner_place->second.keys >= bounds_.keys_per_owner &&
      !forget_oldest(owner_place->second.answered)) {
    return {Claim::full, {}};
  }
  if (entries_.size() >= bounds_.keys && !forget_oldest(answered_)) return {Claim::full, {}};

  // Forgetting may have let the owner's record go.
  owner_place = owners_.find(owner_name);
  if (owner_place == owners_.end()) {
    owner_place = owners_.emplace(std::string(owner_name), Owner{}).first;
    owner_place->second.name = &owner_place->first;
  }
  auto [place, inserted] = entries_.emplace(std::string(key), Entry{});
  Entry& entry = place->second;
  entry.key = &place->first;
  entry.fingerprint = fingerprint;
  entry.owner = &owner_place->second;
  ++entry.owner->keys;
  return {Claim::runs, {}};
}

void PrintKeyTable::finish(std::string_view key, std::string answer, TimePoint now) {
  auto found = entries_.find(key);
  if (found == entries_.end() || found->second.state != State::running) return;
  Entry& entry = found->second;
  Owner& owner = *entry.owner;
  const std::size_t size = answer.size();
  bool keep = size <= bounds_.largest_kept_answer;
  // Room for the answer: the connection's own oldest answers first, past
  // its share, then the oldest of all. The entry itself is on neither list
  // yet, so it is never the one that goes.
  while (keep && owner.answer_bytes + size > bounds_.answer_bytes_per_owner) {
    keep = forget_oldest(owner.answered);
  }
  while (keep && answer_bytes_ + size > bounds_.answer_bytes) keep = forget_oldest(answered_);

  entry.finished_at = now;
  if (keep) {
    entry.state = State::kept;
    entry.answer = std::move(answer);
    entry.answer.shrink_to_fit();
    owner.answer_bytes += size;
    answer_bytes_ += size;
  } else {
    entry.state = State::not_kept;
  }
  entry.in_answered = answered_.insert(answered_.end(), &entry);
  entry.in_owners_answered = owner.answered.insert(owner.answered.end(), &entry);
}

void PrintKeyTable::abandon(std::string_view key) {
  auto found = entries_.find(key);
  if (found == entries_.end() || found->second.state != State::running) return;
  forget(found->second);
}

void PrintKeyTable::forget_expired(TimePoint now) {
  // Answered in the order of their ends, so the expired ones lead the list.
  while (!answered_.empty() && now - answered_.front()->finished_at >= bounds_.kept_for) {
    forget(*answered_.front());
  }
}

bool PrintKeyTable::forget_oldest(std::list<Entry*>& list) {
  if (list.empty()) return false;
  forget(*list.front());
  return true;
}

void PrintKeyTable::forget(Entry& entry) {
  Owner& owner = *entry.owner;
  if (entry.state != State::running) {
    answered_.erase(entry.in_answered);
    owner.answered.erase(entry.in_owners_answered);
  }
  if (entry.state == State::kept) {
    owner.answer_bytes -= entry.answer.size();
    answer_bytes_ -= entry.answer.size();
  }
  // Erased through iterators: each key named is the erased node's own.
  if (--owner.keys == 0) owners_.erase(owners_.find(*owner.name));
  entries_.erase(entries_.find(*entry.key));
}

}  // namespace service
