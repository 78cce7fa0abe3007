/*
 * Drives PrintKeyTable, which remembers keys under a fingerprint label and an owner. claim says
 * whether the caller runs the key, joins a run already going, replays a kept answer, or gets
 * conflict, full or not_kept. finish records an answer and abandon forgets a key that ran without
 * an answer. Scripted cases run steps on a clock they drive, then check which keys are remembered
 * and how many answer bytes are held. A flood test checks that the bounds hold over thousands of
 * keys and that one owner's flood spares another's key.
 */
#include "service/print_key_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using service::PrintFingerprint;
using service::PrintKeyTable;
using service::PrintKeyTableBounds;
using Claim = PrintKeyTable::Claim;
using namespace std::chrono_literals;

// Roomy in all but what a case sets.
constexpr PrintKeyTableBounds kRoomy{.keys = 100,
                                     .keys_per_owner = 100,
                                     .answer_bytes = 1000,
                                     .answer_bytes_per_owner = 1000,
                                     .largest_kept_answer = 100,
                                     .kept_for = 10min};

// The fingerprints differ only in their first byte, so 'A' and 'B' give two labels for the same
// key, which is how the conflict cases are built.
PrintFingerprint label(char which) {
  PrintFingerprint fingerprint{};
  fingerprint[0] = static_cast<unsigned char>(which);
  return fingerprint;
}

// One call on the table, at a time in seconds of a clock the case drives.
struct Step {
  enum Op { claim, finish, abandon } op;
  std::string key;
  std::chrono::seconds at{0};
  std::string owner = "conn-1";
  char label = 'A';
  std::string answer;  // finish: what the run answered; claim: the replay expected
  // Only claim steps check this; finish and abandon carry Claim::runs without using it.
  Claim expected = Claim::runs;
};

// The answer argument is the answer a replay must hand back; on runs, joins and refusals the
// result's answer is expected to be empty.
Step claim(std::string key, Claim expected, std::chrono::seconds at = 0s,
           std::string owner = "conn-1", char which = 'A', std::string answer = "") {
  return {Step::claim, std::move(key), at, std::move(owner), which, std::move(answer), expected};
}
// The loop passes finish and abandon only the key, and finish also the answer and time, so the
// owner and label set here go unused.
Step finish(std::string key, std::string answer, std::chrono::seconds at = 0s) {
  return {Step::finish, std::move(key), at, "", 'A', std::move(answer), Claim::runs};
}
Step abandon(std::string key) {
  return {Step::abandon, std::move(key), 0s, "", 'A', "", Claim::runs};
}

struct Case {
  const char* name;
  PrintKeyTableBounds bounds;
  std::vector<Step> steps;
  // Checked only after the last step, together with the answer bytes then held.
  std::vector<std::string> remembered;  // at the end
  std::vector<std::string> forgotten;   // at the end
  std::size_t answer_bytes;             // at the end
};

// Worked numbers from the cases. When the table is full, "first" goes before "second" although
// both were claimed at 1 s, because it was finished earlier, at 2 s; the 1 byte left is "2". With
// a 10-byte bound, three 4-byte answers would make 12, so "a" goes, leaving 8. With a share of 8
// bytes per owner, "3333" pushes out mine-1, leaving 4 + 8 = 12. An answer over
// largest_kept_answer counts no bytes but keeps its key and label.
const std::vector<Case> kCases = {
    {"a key asked for again while it runs joins the run, and after it is replayed",
     kRoomy,
     {claim("k", Claim::runs), claim("k", Claim::joins), finish("k", "answer"),
      claim("k", Claim::replays, 1s, "conn-2", 'A', "answer")},
     {"k"},
     {},
     6},
    {"a key that never ran is forgotten: a retry runs it",
     kRoomy,
     {claim("k", Claim::runs), abandon("k"), claim("k", Claim::runs, 1s, "conn-2")},
     {"k"},
     {},
     0},
    {"the same key for another label is refused, running or answered",
     kRoomy,
     {claim("k", Claim::runs), claim("k", Claim::conflict, 0s, "conn-1", 'B'), finish("k", "a"),
      claim("k", Claim::conflict, 1s, "conn-1", 'B'),
      claim("k", Claim::replays, 2s, "conn-1", 'A', "a")},
     {"k"},
     {},
     1},
    {"an answer is replayed until ten minutes after the run ended, then runs afresh",
     kRoomy,
     {claim("k", Claim::runs, 0s), finish("k", "a", 5s),
      claim("k", Claim::replays, 5s + 10min - 1s, "conn-1", 'A', "a"),
      claim("k", Claim::runs, 5s + 10min)},
     {"k"},
     {},
     0},
    {"a running key does not expire however long it runs",
     kRoomy,
     {claim("k", Claim::runs, 0s), claim("k", Claim::joins, 60min)},
     {"k"},
     {},
     0},
    {"a full table forgets the oldest answered key, never a running one",
     {.keys = 3,
      .keys_per_owner = 3,
      .answer_bytes = 1000,
      .answer_bytes_per_owner = 1000,
      .largest_kept_answer = 100,
      .kept_for = 10min},
     {claim("running", Claim::runs, 0s, "conn-1"), claim("second", Claim::runs, 1s, "conn-2"),
      claim("first", Claim::runs, 1s, "conn-3"), finish("first", "1", 2s),
      finish("second", "2", 3s), claim("new", Claim::runs, 4s, "conn-4")},
     {"running", "second", "new"},
     {"first"},
     1},
    {"a full table of running keys refuses a new one",
     {.keys = 2,
      .keys_per_owner = 2,
      .answer_bytes = 1000,
      .answer_bytes_per_owner = 1000,
      .largest_kept_answer = 100,
      .kept_for = 10min},
     {claim("a", Claim::runs, 0s, "conn-1"), claim("b", Claim::runs, 0s, "conn-2"),
      claim("c", Claim::full, 0s, "conn-3")},
     {"a", "b"},
     {"c"},
     0},
    {"a connection at its share forgets its own oldest key, not an older one of another's",
     {.keys = 100,
      .keys_per_owner = 2,
      .answer_bytes = 1000,
      .answer_bytes_per_owner = 1000,
      .largest_kept_answer = 100,
      .kept_for = 10min},
     {claim("theirs", Claim::runs, 0s, "other"), finish("theirs", "t", 0s),
      claim("mine-1", Claim::runs, 1s, "flood"), finish("mine-1", "1", 1s),
      claim("mine-2", Claim::runs, 2s, "flood"), finish("mine-2", "2", 2s),
      claim("mine-3", Claim::runs, 3s, "flood"),
      claim("theirs", Claim::replays, 4s, "other", 'A', "t")},
     {"theirs", "mine-2", "mine-3"},
     {"mine-1"},
     2},
    {"a connection whose share is all running gets no more keys; others still do",
     {.keys = 100,
      .keys_per_owner = 2,
      .answer_bytes = 1000,
      .answer_bytes_per_owner = 1000,
      .largest_kept_answer = 100,
      .kept_for = 10min},
     {claim("a", Claim::runs, 0s, "flood"), claim("b", Claim::runs, 0s, "flood"),
      claim("c", Claim::full, 0s, "flood"), claim("d", Claim::runs, 0s, "other")},
     {"a", "b", "d"},
     {"c"},
     0},
    {"answers past the byte bound push out the oldest answered keys",
     {.keys = 100,
      .keys_per_owner = 100,
      .answer_bytes = 10,
      .answer_bytes_per_owner = 10,
      .largest_kept_answer = 10,
      .kept_for = 10min},
     {claim("a", Claim::runs, 0s, "conn-1"), finish("a", "aaaa", 0s),
      claim("b", Claim::runs, 1s, "conn-2"), finish("b", "bbbb", 1s),
      claim("c", Claim::runs, 2s, "conn-3"), finish("c", "cccc", 2s)},
     {"b", "c"},
     {"a"},
     8},
    {"a connection past its share of answer bytes pushes out its own, not another's",
     {.keys = 100,
      .keys_per_owner = 100,
      .answer_bytes = 100,
      .answer_bytes_per_owner = 8,
      .largest_kept_answer = 8,
      .kept_for = 10min},
     {claim("theirs", Claim::runs, 0s, "other"), finish("theirs", "tttt", 0s),
      claim("mine-1", Claim::runs, 1s, "flood"), finish("mine-1", "1111", 1s),
      claim("mine-2", Claim::runs, 2s, "flood"), finish("mine-2", "2222", 2s),
      claim("mine-3", Claim::runs, 3s, "flood"), finish("mine-3", "3333", 3s)},
     {"theirs", "mine-2", "mine-3"},
     {"mine-1"},
     12},
    {"an answer too large to keep is remembered as answered, not kept",
     {.keys = 100,
      .keys_per_owner = 100,
      .answer_bytes = 1000,
      .answer_bytes_per_owner = 1000,
      .largest_kept_answer = 4,
      .kept_for = 10min},
     {claim("small", Claim::runs), finish("small", "1234"), claim("large", Claim::runs),
      claim("large", Claim::joins), finish("large", "12345"), claim("large", Claim::not_kept, 1s),
      claim("large", Claim::conflict, 1s, "conn-1", 'B'),
      claim("small", Claim::replays, 1s, "conn-1", 'A', "1234")},
     {"small", "large"},
     {},
     4},
    {"an answer not kept still holds its key's place, and goes like any answered key",
     {.keys = 1,
      .keys_per_owner = 1,
      .answer_bytes = 1000,
      .answer_bytes_per_owner = 1000,
      .largest_kept_answer = 0,
      .kept_for = 10min},
     {claim("a", Claim::runs, 0s), finish("a", "x", 0s), claim("a", Claim::not_kept, 1s),
      claim("b", Claim::runs, 1s), claim("a", Claim::full, 2s, "conn-2")},
     {"b"},
     {"a"},
     0},
};

TEST(PrintKeyTable, FollowsEachCase) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PrintKeyTable table(c.bounds);
    // The table is given steady_clock times an hour past that clock's zero; each step adds its own
    // offset.
    const auto start = std::chrono::steady_clock::time_point() + 1h;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + " on " + step.key);
      switch (step.op) {
        case Step::claim: {
          auto result = table.claim(step.key, label(step.label), step.owner, start + step.at);
          EXPECT_EQ(result.claim, step.expected);
          // For a replay this must be the kept answer; for every other outcome the expected answer
          // is empty.
          EXPECT_EQ(result.answer, step.answer);
          break;
        }
        case Step::finish:
          table.finish(step.key, step.answer, start + step.at);
          break;
        case Step::abandon:
          table.abandon(step.key);
          break;
      }
    }
    for (const auto& key : c.remembered) EXPECT_TRUE(table.remembers(key)) << key;
    for (const auto& key : c.forgotten) EXPECT_FALSE(table.remembers(key)) << key;
    // Counts only answers the table kept, not those it remembered as answered without keeping.
    EXPECT_EQ(table.answer_bytes(), c.answer_bytes);
  }
}

// However many keys a connection or many connections bring, the table holds
// no more than its bounds, and what goes is what the rules say.
TEST(PrintKeyTable, AFloodStaysWithinTheBoundsAndSparesOthersKeys) {
  // Eight owners at their 100-byte share would hold 800 bytes against 400 allowed, so the
  // table-wide bound must cut in. Answers over 20 bytes are not kept.
  constexpr PrintKeyTableBounds bounds{.keys = 64,
                                       .keys_per_owner = 16,
                                       .answer_bytes = 400,
                                       .answer_bytes_per_owner = 100,
                                       .largest_kept_answer = 20,
                                       .kept_for = 10min};
  PrintKeyTable table(bounds);
  const auto start = std::chrono::steady_clock::time_point() + 1h;
  ASSERT_EQ(table.claim("page", label('A'), "page", start).claim, Claim::runs);
  table.finish("page", "the page's answer", start);

  for (int i = 0; i < 2000; ++i) {
    const std::string key = "flood-" + std::to_string(i);
    // Owners cycle through eight names, the clock moves on one second every 100 keys, and answer
    // lengths run from 0 to 29.
    const std::string owner = "flood-" + std::to_string(i % 8);
    const auto now = start + std::chrono::seconds(1 + i / 100);
    ASSERT_EQ(table.claim(key, label('A'), owner, now).claim, Claim::runs) << key;
    table.finish(key, std::string(static_cast<std::size_t>(i % 30), 'x'), now);
    // Checked after every finish, so no intermediate state may break the bounds.
    ASSERT_LE(table.size(), bounds.keys);
    ASSERT_LE(table.answer_bytes(), bounds.answer_bytes);
  }
  // Eight connections at their share of bytes, 100 each, hold 800 of the
  // 400 allowed: the table's bound cuts in, and the oldest answered (the
  // page's own among them) go.
  EXPECT_FALSE(table.remembers("page"));
  // The newest key survives while the oldest flood key and the page's key, older still, have gone.
  EXPECT_TRUE(table.remembers("flood-1999"));
  EXPECT_FALSE(table.remembers("flood-0"));

  // One connection alone, however long it floods, leaves another's key.
  PrintKeyTable alone(bounds);
  ASSERT_EQ(alone.claim("page", label('A'), "page", start).claim, Claim::runs);
  alone.finish("page", "the page's answer", start);
  // Every key has the same owner and the same time, so only that owner's share decides what goes.
  for (int i = 0; i < 2000; ++i) {
    const std::string key = "flood-" + std::to_string(i);
    ASSERT_EQ(alone.claim(key, label('A'), "flood", start + 1s).claim, Claim::runs) << key;
    alone.finish(key, std::string(static_cast<std::size_t>(i % 30), 'x'), start + 1s);
    // At most 16 keys for the flood plus the page's one: 17.
    ASSERT_LE(alone.size(), bounds.keys_per_owner + 1);
  }
  // The page's key was never pushed out by the flood, so its answer is still replayed.
  EXPECT_EQ(alone.claim("page", label('A'), "page", start + 2s).answer, "the page's answer");
}

}  // namespace
