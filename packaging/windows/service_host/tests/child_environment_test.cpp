/*
 * Checks the helpers that build the server's environment. child_environment puts the given folder
 * first on the first path entry, whatever the case of its name, adds one if there is none, and
 * ends with NoDefaultCurrentDirectoryInExePath=1. with_stop_event keeps a single stop-event entry.
 * environment_block joins the entries into one block.
 */
#include "child_environment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace service_host {
namespace {

using Entries = std::vector<std::wstring>;
const std::wstring kFolder = L"C:\\Program Files\\Morvane Label Print Server";

TEST(ChildEnvironment, PutsTheInstallFolderFirstOnPathAndTurnsOffWorkingDirectoryLookup) {
  struct Case {
    const char* what;
    Entries inherited;
    Entries expected;
  };
  // Each case gives the inherited entries and the exact result, order included: other entries keep
  // their places, a missing path is added after them, and in every case here the lookup setting
  // comes last.
  const Case cases[] = {
      {"Windows spells it Path",
       {L"=C:=C:\\Windows", L"Path=C:\\Windows\\system32;C:\\Windows", L"TEMP=C:\\Temp"},
       {L"=C:=C:\\Windows", L"Path=" + kFolder + L";C:\\Windows\\system32;C:\\Windows",
        L"TEMP=C:\\Temp", L"NoDefaultCurrentDirectoryInExePath=1"}},
      {"upper case",
       {L"PATH=C:\\bin"},
       {L"PATH=" + kFolder + L";C:\\bin", L"NoDefaultCurrentDirectoryInExePath=1"}},
      {"no path at all",
       {L"TEMP=C:\\Temp"},
       {L"TEMP=C:\\Temp", L"PATH=" + kFolder, L"NoDefaultCurrentDirectoryInExePath=1"}},
      {"an empty path", {L"Path="}, {L"Path=" + kFolder, L"NoDefaultCurrentDirectoryInExePath=1"}},
      {"a name that only begins like PATH is left alone",
       {L"PATHEXT=.COM;.EXE", L"Path=C:\\bin"},
       {L"PATHEXT=.COM;.EXE", L"Path=" + kFolder + L";C:\\bin",
        L"NoDefaultCurrentDirectoryInExePath=1"}},
      {"the service's own setting of the lookup is replaced",
       {L"nodefaultcurrentdirectoryinexepath=0", L"Path=C:\\bin"},
       {L"Path=" + kFolder + L";C:\\bin", L"NoDefaultCurrentDirectoryInExePath=1"}},
      {"a second path entry would be ambiguous, so only the first is kept",
       {L"Path=C:\\a", L"PATH=C:\\b"},
       {L"Path=" + kFolder + L";C:\\a", L"NoDefaultCurrentDirectoryInExePath=1"}},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE attaches c.what to any failure inside the loop, so the failing case can be told
    // apart.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(child_environment(c.inherited, kFolder), c.expected);
  }
}

TEST(ChildEnvironment, NamesTheStopEventOnceWhateverWasInherited) {
  EXPECT_EQ(with_stop_event({L"TEMP=C:\\Temp"}, 1234),
            (Entries{L"TEMP=C:\\Temp", L"LABELSERVER_STOP_EVENT=1234"}));
  // Both spellings of the inherited name are dropped, since case is ignored, and one entry with
  // the new value 44 is added at the end.
  EXPECT_EQ(with_stop_event({L"labelserver_stop_event=8", L"LABELSERVER_STOP_EVENT=9", L"A=1"}, 44),
            (Entries{L"A=1", L"LABELSERVER_STOP_EVENT=44"}));
}

TEST(ChildEnvironment, BlockEndsEachEntryAndTheWholeWithNul) {
  // The length argument keeps the embedded NULs, which a bare literal would stop at:
  // "A=1\0B=2\0\0" is 3+1+3+1+1 = 9 characters; an empty list still gives two NULs.
  EXPECT_EQ(environment_block({L"A=1", L"B=2"}), std::wstring(L"A=1\0B=2\0\0", 9));
  EXPECT_EQ(environment_block({}), std::wstring(L"\0\0", 2));
}

}  // namespace
}  // namespace service_host
