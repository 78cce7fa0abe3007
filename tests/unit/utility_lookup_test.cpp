#include "process/utility_lookup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using process::LookupEnvironment;
using process::LookupRules;

struct LookupCase {
  const char* description;
  LookupRules rules;
  LookupEnvironment environment;
  std::string name;
  std::set<std::string> files;
  std::set<std::string> directories;
  std::optional<std::string> expected;
};

LookupEnvironment windows_env(std::optional<std::string> path,
                              std::optional<std::string> pathext = std::nullopt,
                              bool no_default_current_directory = false) {
  return {R"(C:\work)", std::move(path), std::move(pathext), no_default_current_directory};
}

LookupEnvironment posix_env(std::optional<std::string> path,
                            bool no_default_current_directory = false) {
  return {"/work", std::move(path), std::nullopt, no_default_current_directory};
}

const std::vector<LookupCase>& lookup_cases() {
  static const std::vector<LookupCase> cases = {
      // Windows rules.
      {"working directory before PATH",
       LookupRules::windows,
       windows_env(R"(C:\bin)"),
       "Ravlo.exe",
       {R"(C:\work\Ravlo.exe)", R"(C:\bin\Ravlo.exe)"},
       {},
       R"(C:\work\Ravlo.exe)"},
      {"NoDefaultCurrentDirectoryInExePath, even empty, skips the working directory",
       LookupRules::windows,
       windows_env(R"(C:\bin)", std::nullopt, true),
       "Ravlo.exe",
       {R"(C:\work\Ravlo.exe)", R"(C:\bin\Ravlo.exe)"},
       {},
       R"(C:\bin\Ravlo.exe)"},
      {"PATH entries in order",
       LookupRules::windows,
       windows_env(R"(C:\a;C:\b;C:\c)"),
       "Ravlo.exe",
       {R"(C:\c\Ravlo.exe)", R"(C:\b\Ravlo.exe)"},
       {},
       R"(C:\b\Ravlo.exe)"},
      {"a quoted entry keeps its semicolon and loses its quotes",
       LookupRules::windows,
       windows_env(R"("C:\odd;dir";C:\b)"),
       "Ravlo.exe",
       {R"(C:\odd;dir\Ravlo.exe)", R"(C:\b\Ravlo.exe)", R"(dir"\Ravlo.exe)"},
       {},
       R"(C:\odd;dir\Ravlo.exe)"},
      {"quotes inside an entry are removed",
       LookupRules::windows,
       windows_env(R"(C:\"my tools"\bin)"),
       "Ravlo.exe",
       {R"(C:\my tools\bin\Ravlo.exe)"},
       {},
       R"(C:\my tools\bin\Ravlo.exe)"},
      {"empty entries are skipped, not read as a folder",
       LookupRules::windows,
       windows_env(R"(;;"";C:\b;)", std::nullopt, true),
       "Ravlo.exe",
       {R"(\Ravlo.exe)", "Ravlo.exe", R"(C:\b\Ravlo.exe)"},
       {},
       R"(C:\b\Ravlo.exe)"},
      {"PATHEXT is read in lower case and in its order",
       LookupRules::windows,
       windows_env(R"(C:\bin)", ".EXE;;.COM"),
       "Ravlo",
       {R"(C:\bin\Ravlo.com)", R"(C:\bin\Ravlo.exe)", R"(C:\bin\Ravlo.EXE)"},
       {},
       R"(C:\bin\Ravlo.exe)"},
      {"unset PATHEXT means .com;.exe;.bat;.cmd",
       LookupRules::windows,
       windows_env(R"(C:\bin)"),
       "Ravlo",
       {R"(C:\bin\Ravlo.cmd)", R"(C:\bin\Ravlo.bat)"},
       {},
       R"(C:\bin\Ravlo.bat)"},
      {"unset PATHEXT tries .com before .exe",
       LookupRules::windows,
       windows_env(R"(C:\bin)"),
       "Ravlo",
       {R"(C:\bin\Ravlo.exe)", R"(C:\bin\Ravlo.com)"},
       {},
       R"(C:\bin\Ravlo.com)"},
      {"exact name before extensions",
       LookupRules::windows,
       windows_env(R"(C:\bin)"),
       "Ravlo.exe",
       {R"(C:\bin\Ravlo.exe.com)", R"(C:\bin\Ravlo.exe)"},
       {},
       R"(C:\bin\Ravlo.exe)"},
      {"an extension in an earlier place beats the exact name in a later one",
       LookupRules::windows,
       windows_env(R"(C:\bin)"),
       "Ravlo.exe",
       {R"(C:\work\Ravlo.exe.bat)", R"(C:\bin\Ravlo.exe)"},
       {},
       R"(C:\work\Ravlo.exe.bat)"},
      {"a directory named Ravlo.exe is skipped",
       LookupRules::windows,
       windows_env(R"(C:\bin)"),
       "Ravlo.exe",
       {R"(C:\bin\Ravlo.exe)"},
       {R"(C:\work\Ravlo.exe)"},
       R"(C:\bin\Ravlo.exe)"},
      {"a trailing backslash is not doubled",
       LookupRules::windows,
       windows_env(R"(C:\bin\)"),
       "Ravlo.exe",
       {R"(C:\bin\Ravlo.exe)"},
       {},
       R"(C:\bin\Ravlo.exe)"},
      {"unset PATH leaves the working directory",
       LookupRules::windows,
       windows_env(std::nullopt),
       "Ravlo.exe",
       {R"(C:\work\Ravlo.exe)"},
       {},
       R"(C:\work\Ravlo.exe)"},
      {"nowhere to be found",
       LookupRules::windows,
       windows_env(R"(C:\bin)", std::nullopt, true),
       "Ravlo.exe",
       {R"(C:\work\Ravlo.exe)", R"(C:\other\Ravlo.exe)"},
       {R"(C:\bin\Ravlo.exe)"},
       std::nullopt},

      // POSIX rules.
      {"posix: working directory before PATH",
       LookupRules::posix,
       posix_env("/bin"),
       "Ravlo.exe",
       {"/work/Ravlo.exe", "/bin/Ravlo.exe"},
       {},
       "/work/Ravlo.exe"},
      {"posix: NoDefaultCurrentDirectoryInExePath skips the working directory",
       LookupRules::posix,
       posix_env("/bin", true),
       "Ravlo.exe",
       {"/work/Ravlo.exe", "/bin/Ravlo.exe"},
       {},
       "/bin/Ravlo.exe"},
      {"posix: PATH entries in order",
       LookupRules::posix,
       posix_env("/a:/b:/c"),
       "Ravlo.exe",
       {"/c/Ravlo.exe", "/b/Ravlo.exe"},
       {},
       "/b/Ravlo.exe"},
      {"posix: an empty entry is not a second working directory",
       LookupRules::posix,
       posix_env("::/b:", true),
       "Ravlo.exe",
       {"Ravlo.exe", "/Ravlo.exe", "/work/Ravlo.exe", "./Ravlo.exe", "/b/Ravlo.exe"},
       {},
       "/b/Ravlo.exe"},
      {"posix: only the exact name, PATHEXT is not used",
       LookupRules::posix,
       {"/work", "/bin", ".exe", false},
       "Ravlo",
       {"/bin/Ravlo.exe", "/work/Ravlo.exe"},
       {},
       std::nullopt},
      {"posix: semicolons and quotes are ordinary characters",
       LookupRules::posix,
       posix_env(R"("/q;x":/b)"),
       "Ravlo.exe",
       {R"("/q;x"/Ravlo.exe)", "/b/Ravlo.exe"},
       {},
       R"("/q;x"/Ravlo.exe)"},
      {"posix: joined with a slash, never a backslash",
       LookupRules::posix,
       posix_env("/bin/"),
       "Ravlo.exe",
       {R"(/bin\Ravlo.exe)", "/bin/Ravlo.exe"},
       {},
       "/bin/Ravlo.exe"},
      {"posix: a directory named Ravlo.exe is skipped",
       LookupRules::posix,
       posix_env("/bin"),
       "Ravlo.exe",
       {"/bin/Ravlo.exe"},
       {"/work/Ravlo.exe"},
       "/bin/Ravlo.exe"},
  };
  return cases;
}

TEST(LocateUtility, FollowsEachPlatformsSearchOrder) {
  for (const LookupCase& c : lookup_cases()) {
    SCOPED_TRACE(c.description);
    auto probe = [&c](const std::string& candidate) {
      return c.files.count(candidate) > 0 && c.directories.count(candidate) == 0;
    };
    EXPECT_EQ(process::locate_utility(c.name, c.environment, c.rules, probe), c.expected);
  }
}

TEST(LocateUtility, AsksNoFurtherOnceFound) {
  std::vector<std::string> asked;
  auto probe = [&asked](const std::string& candidate) {
    asked.push_back(candidate);
    return candidate == R"(C:\b\Ravlo.exe)";
  };
  process::locate_utility("Ravlo.exe", windows_env(R"(C:\b;C:\c)", ".COM;.EXE"),
                          LookupRules::windows, probe);
  const std::vector<std::string> expected = {R"(C:\work\Ravlo.exe)", R"(C:\work\Ravlo.exe.com)",
                                             R"(C:\work\Ravlo.exe.exe)", R"(C:\b\Ravlo.exe)"};
  EXPECT_EQ(asked, expected);
}

TEST(IsBatchFile, RecognisesBatAndCmdInAnyCase) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(C:\tools\Ravlo.bat)", true},
      {R"(C:\tools\Ravlo.CMD)", true},
      {"/usr/bin/Ravlo.Bat", true},
      {R"(C:\tools\Ravlo.exe.bat)", true},
      {"Ravlo.bat. . ", true},
      {".cmd", true},
      {R"(C:\tools\Ravlo.exe)", false},
      {R"(C:\tools\Ravlo.bat.exe)", false},
      {"Ravlo.batch", false},
      {"bat", false},
      {"Ravlocmd", false},
      {"", false},
  };
  for (const auto& [path, batch] : cases) {
    EXPECT_EQ(process::is_batch_file(path), batch) << path;
  }
}

}  // namespace
