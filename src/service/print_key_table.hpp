#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace service {

// What a print asked for under its key (its version and settings), as a
// SHA-256 digest: a key given again with anything else is another label.
using PrintFingerprint = std::array<unsigned char, 32>;

struct PrintKeyTableBounds {
  std::size_t keys;                              // remembered at once, running or answered
  std::size_t keys_per_owner;                    // of them, claimed by any one connection
  std::size_t answer_bytes;                      // of answers kept, all told
  std::size_t answer_bytes_per_owner;            // of them, of any one connection's keys
  std::size_t largest_kept_answer;               // an answer longer is not kept
  std::chrono::steady_clock::duration kept_for;  // after the run ended
};

// The prints the service remembers by the key their page gave, and what each
// answered: pure bookkeeping over the times it is told, so that its rules
// can be tested without a clock or a loop. Not thread-safe.
//
// A key's first claim makes it running, owned by the claimer's connection;
// the run ends by finish() (remembered with its answer, or as answered but
// not kept when the answer is too large) or abandon() (the utility never
// started: forgotten, so that a retry can print). An answered key is
// forgotten once kept_for has passed since its run ended, or earlier when
// room is needed: first the connection's own oldest answered key once it
// holds its share, else the oldest answered key of all. A running key is
// never forgotten to make room.
class PrintKeyTable {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  enum class Claim {
    runs,      // new: the claimer runs the print and must finish or abandon it
    joins,     // its run is under way: wait for its answer
    replays,   // answered: `answer` is what it answered
    not_kept,  // answered, but the answer was too large to keep
    conflict,  // remembered for another label
    full,      // no room: every key that could go is still running
  };
  struct ClaimResult {
    Claim claim;
    std::string answer;  // for `replays`
  };

  explicit PrintKeyTable(const PrintKeyTableBounds& bounds) : bounds_(bounds) {}
  PrintKeyTable(const PrintKeyTable&) = delete;
  PrintKeyTable& operator=(const PrintKeyTable&) = delete;

  ClaimResult claim(std::string_view key, const PrintFingerprint& fingerprint,
                    std::string_view owner, TimePoint now);
  // The running key's utility ran and answered `answer`.
  void finish(std::string_view key, std::string answer, TimePoint now);
  // The running key's utility never started.
  void abandon(std::string_view key);

  std::size_t size() const { return entries_.size(); }
  std::size_t answer_bytes() const { return answer_bytes_; }
  bool remembers(std::string_view key) const { return entries_.find(key) != entries_.end(); }

 private:
  enum class State { running, kept, not_kept };
  struct Owner;
  struct Entry {
    const std::string* key = nullptr;  // the table's own copy, in its map
    PrintFingerprint fingerprint{};
    Owner* owner = nullptr;
    State state = State::running;
    std::string answer;
    TimePoint finished_at{};
    // Places in the lists of answered keys, once answered.
    std::list<Entry*>::iterator in_answered;
    std::list<Entry*>::iterator in_owners_answered;
  };
  struct Owner {
    const std::string* name = nullptr;
    std::size_t keys = 0;
    std::size_t answer_bytes = 0;
    std::list<Entry*> answered;  // oldest first
  };

  // Lets the maps be searched by a string_view without copying the key.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  template <typename Value>
  using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

  void forget_expired(TimePoint now);
  // Forgets the oldest answered key of `list`; false when it has none.
  bool forget_oldest(std::list<Entry*>& list);
  void forget(Entry& entry);

  const PrintKeyTableBounds bounds_;
  TextMap<Entry> entries_;
  TextMap<Owner> owners_;
  std::list<Entry*> answered_;  // every answered key, oldest first
  std::size_t answer_bytes_ = 0;
};

}  // namespace service
