// A single policy value we set where the administrator set nothing, through
// an install, an upgrade and a removal; theirs is never changed nor removed.
#include "owned_value.hpp"

#include <gtest/gtest.h>

namespace {

using namespace site_policy;
using Action = OwnedValueChange::Action;

TEST(OwnedValue, OursIsWrittenKeptAndRemovedTheirsNeverTouched) {
  struct Case {
    const char* what;
    // The four inputs, in the order plan_owned_value takes them.
    bool present, holds_ours, recorded, wanted;
    Action action;
    bool ours;
  };
  // In these rows a write happens only when the value is absent and wanted, and a removal only
  // when it is present, holds our value, is recorded as ours and is unwanted; ours stays true only
  // where we write it or an unchanged recorded value is still wanted.
  const Case cases[] = {
      {"install on a machine without it", false, false, false, true, Action::write, true},
      {"upgrade: ours stays", true, true, true, true, Action::none, true},
      {"removal takes ours", true, true, true, false, Action::remove, false},
      {"removal again: nothing left", false, false, false, false, Action::none, false},
      {"the administrator's, same value", true, true, false, true, Action::none, false},
      {"the administrator's, turned off", true, false, false, true, Action::none, false},
      {"ours, turned off since by the administrator", true, false, true, true, Action::none, false},
      {"removal of the administrator's", true, true, false, false, Action::none, false},
      {"removal of ours they changed", true, false, true, false, Action::none, false},
      {"ours deleted by someone, wanted again", false, false, true, true, Action::write, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedValueChange change = plan_owned_value(c.present, c.holds_ours, c.recorded, c.wanted);
    EXPECT_EQ(change.action, c.action);
    EXPECT_EQ(change.ours, c.ours);
  }
}

}  // namespace
