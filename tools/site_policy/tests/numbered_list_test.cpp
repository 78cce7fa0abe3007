// A list policy in the registry after an install, a reinstall with other
// sites and an uninstall: the registry's values are simulated by applying the
// planned change to a map, as the Windows side applies it to the key.
#include "numbered_list.hpp"

#include <gtest/gtest.h>

namespace {

using namespace site_policy;

using Origins = std::vector<std::string>;

// The list as the registry holds it after the change, and the new record.
struct Applied {
  NumberedEntries entries;
  Origins ours;
};

Applied apply(NumberedEntries entries, const Origins& ours, const Origins& wanted) {
  ListChange change = plan_list_change(entries, ours, wanted);
  for (unsigned number : change.deletions) {
    EXPECT_EQ(entries.erase(number), 1u) << "deleted a missing " << number;
  }
  for (auto [from, to] : change.moves) {
    EXPECT_TRUE(entries.contains(from)) << "moved a missing " << from;
    EXPECT_FALSE(entries.contains(to)) << "moved onto " << to;
    entries[to] = entries[from];
    entries.erase(from);
  }
  for (const auto& [number, origin] : change.additions) {
    EXPECT_FALSE(entries.contains(number)) << "added over " << number;
    entries[number] = origin;
  }
  return {entries, change.ours};
}

// What a browser reads: "1" upwards to the first number missing.
Origins seen(const NumberedEntries& entries) {
  Origins list;
  for (unsigned number = 1; entries.contains(number); ++number) {
    list.push_back(entries.at(number).value_or("(not text)"));
  }
  return list;
}

const std::string shop = "https://shop.example";
const std::string erp = "https://erp.example";
const std::string wiki = "https://wiki.example";
const std::string theirs = "https://intranet.example";

TEST(NumberedList, OursFollowTheAdministratorsAndGoAgainLeavingTheirsAsTheyWere) {
  NumberedEntries administrators = {{1, theirs}, {2, "[*.]example.edu"}};
  Applied installed = apply(administrators, {}, {shop, erp});
  EXPECT_EQ(seen(installed.entries), (Origins{theirs, "[*.]example.edu", shop, erp}));
  EXPECT_EQ(installed.ours, (Origins{shop, erp}));

  // The same sites again (a repair, or an upgrade that names them): nothing changes.
  ListChange again = plan_list_change(installed.entries, installed.ours, {shop, erp});
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(again.ours, (Origins{shop, erp}));

  Applied removed = apply(installed.entries, installed.ours, {});
  EXPECT_EQ(removed.entries, administrators);
  EXPECT_TRUE(removed.ours.empty());
}

TEST(NumberedList, AnOriginTheAdministratorListsAlreadyIsNeitherAddedNorOurs) {
  NumberedEntries administrators = {{1, "HTTPS://Shop.Example:443"}};
  Applied installed = apply(administrators, {}, {shop, erp});
  EXPECT_EQ(seen(installed.entries), (Origins{"HTTPS://Shop.Example:443", erp}));
  EXPECT_EQ(installed.ours, (Origins{erp}));
  // Uninstalling keeps the administrator's entry for that origin.
  EXPECT_EQ(apply(installed.entries, installed.ours, {}).entries, administrators);
}

TEST(NumberedList, RemovingOursFromTheMiddleClosesTheGapSoLaterEntriesStaySeen) {
  // The administrator added an entry after ours.
  NumberedEntries entries = {{1, theirs}, {2, shop}, {3, erp}, {4, "https://late.example"}};
  Applied removed = apply(entries, {shop, erp}, {});
  EXPECT_EQ(seen(removed.entries), (Origins{theirs, "https://late.example"}));
  EXPECT_EQ(removed.entries.size(), 2u);
}

TEST(NumberedList, AnotherListOfSitesReplacesOursOnly) {
  NumberedEntries entries = {{1, shop}, {2, theirs}, {3, erp}};
  Applied changed = apply(entries, {shop, erp}, {erp, wiki});
  EXPECT_EQ(seen(changed.entries), (Origins{theirs, erp, wiki}));
  EXPECT_EQ(changed.ours, (Origins{erp, wiki}));
}

TEST(NumberedList, OursLostToAnotherToolAreAddedAgainAndTheirDuplicateOfOursStays) {
  // A policy refresh rewrote the list without ours; the administrator's copy of erp was kept.
  NumberedEntries rewritten = {{1, theirs}};
  Applied installed = apply(rewritten, {shop}, {shop});
  EXPECT_EQ(seen(installed.entries), (Origins{theirs, shop}));
  EXPECT_EQ(installed.ours, (Origins{shop}));

  // An origin listed twice, once by the administrator and later by us: only ours goes.
  NumberedEntries doubled = {{1, erp}, {2, theirs}, {3, erp}};
  Applied removed = apply(doubled, {erp}, {});
  EXPECT_EQ(seen(removed.entries), (Origins{erp, theirs}));
}

TEST(NumberedList, EntriesPastAGapAndValuesNotTextStayWhereTheyAre) {
  // "5" is past the gap at 3: no browser reads it, and it stays unread.
  NumberedEntries entries = {{1, theirs}, {2, std::nullopt}, {5, "https://unseen.example"}};
  Applied installed = apply(entries, {}, {shop});
  EXPECT_EQ(seen(installed.entries), (Origins{theirs, "(not text)", shop}));
  EXPECT_EQ(installed.entries.at(5), "https://unseen.example");
  Applied removed = apply(installed.entries, installed.ours, {});
  EXPECT_EQ(removed.entries, entries);

  // Ours take the free numbers after the seen ones, never an unseen entry's.
  NumberedEntries crowded = {{1, theirs}, {3, "https://unseen.example"}};
  Applied filled = apply(crowded, {}, {shop, erp});
  EXPECT_EQ(filled.entries.at(2), shop);
  EXPECT_EQ(filled.entries.at(3), "https://unseen.example");
  EXPECT_EQ(filled.entries.at(4), erp);
}

TEST(NumberedList, AnEmptyListGetsOursFromOne) {
  Applied installed = apply({}, {}, {shop, erp});
  EXPECT_EQ(installed.entries, (NumberedEntries{{1, shop}, {2, erp}}));
  EXPECT_TRUE(apply(installed.entries, installed.ours, {}).entries.empty());
}

}  // namespace
