#include "process/windows_command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_bounds.hpp"

namespace {

using bounds::kWindowsCommandLineLimit;
using process::build_windows_command_line;
using process::fits_windows_command_line;
using process::utf8_to_utf16;

TEST(WindowsCommandLine, QuotesEachArgumentByTheWindowsConvention) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"print", "", "\"\""}, R"(Ravlo.exe print "" \"\")"},
      {{"printers", "12"}, "Ravlo.exe printers 12"},
      {{}, "Ravlo.exe"},
      {{"a b"}, R"(Ravlo.exe "a b")"},
      {{"a\tb"}, "Ravlo.exe \"a\tb\""},
      {{"\"size 4\""}, R"(Ravlo.exe "\"size 4\"")"},
      {{"say\"hi\""}, R"(Ravlo.exe say\"hi\")"},
      {{R"(a\\"b)"}, R"(Ravlo.exe a\\\\\"b)"},
      {{R"(C:\dir\file)"}, R"(Ravlo.exe C:\dir\file)"},
      {{R"(dir\\)"}, R"(Ravlo.exe dir\\)"},
      {{R"(C:\my dir\f)"}, R"(Ravlo.exe "C:\my dir\f")"},
      {{R"(C:\my dir\)"}, R"(Ravlo.exe "C:\my dir\\")"},
      {{R"(a b\\)"}, R"(Ravlo.exe "a b\\\\")"},
      {{R"(x \"y)"}, R"(Ravlo.exe "x \\\"y")"},
      {{"étiquette €"}, "Ravlo.exe \"étiquette €\""},
      {{"日本"}, "Ravlo.exe 日本"},
      {{"line\nfeed"}, "Ravlo.exe line\nfeed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_windows_command_line("Ravlo.exe", c.args), c.expected);
  }
}

TEST(WindowsCommandLine, ProgramIsWrittenExactlyAsGiven) {
  EXPECT_EQ(build_windows_command_line(R"(C:\Program Files\Ravlo.exe)", {"x"}),
            R"(C:\Program Files\Ravlo.exe x)");
}

TEST(WindowsCommandLine, RefusesNul) {
  using namespace std::string_literals;
  EXPECT_EQ(build_windows_command_line("Ravlo.exe", {"print", "a\0b"s}), std::nullopt);
  EXPECT_EQ(build_windows_command_line("Ravlo.exe", {"\0"s}), std::nullopt);
  EXPECT_EQ(build_windows_command_line("Ravlo\0.exe"s, {"print"}), std::nullopt);
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The limit counts UTF-16 units with the terminating NUL, not UTF-8 bytes:
// "é" is two bytes and one unit, "😀" four bytes and two units, and each
// maximal invalid sequence one U+FFFD.
TEST(WindowsCommandLine, FitsOnlyWithinTheUtf16LimitOfCreateProcess) {
  const std::size_t most = kWindowsCommandLineLimit - 1;  // room for the NUL
  struct Case {
    std::string line;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"", true},
      {std::string(most, 'x'), true},
      {std::string(most + 1, 'x'), false},
      {std::string(most - 1, 'x') + "\xC3\xA9", true},
      {std::string(most, 'x') + "\xC3\xA9", false},
      {std::string(most - 2, 'x') + "\xF0\x9F\x98\x80", true},
      {std::string(most - 1, 'x') + "\xF0\x9F\x98\x80", false},
      {repeated("\xC3\xA9", most), true},
      {repeated("\xC3\xA9", most + 1), false},
      {repeated("\xE2\x82", most), true},
      {repeated("\xE2\x82", most) + "\xFF", false},
      {std::string(100000, 'x'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fits_windows_command_line(c.line), c.fits) << c.line.size() << " bytes";
  }
}

// The argument rules of the Microsoft C runtime and CommandLineToArgvW, for
// everything after the program name.
std::vector<std::string> parse_windows_arguments(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = line.find(' ');
  if (i == std::string::npos) return args;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  while (i < line.size()) {
    const char c = line[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_argument) args.push_back(current);
      current.clear();
      in_argument = false;
      ++i;
      continue;
    }
    in_argument = true;
    if (c == '\\') {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        current.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(backslashes, '\\');
      }
    } else if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        current += '"';
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else {
      current += c;
      ++i;
    }
  }
  if (in_argument) args.push_back(current);
  return args;
}

TEST(WindowsCommandLine, WindowsParsingRecoversEveryArgument) {
  const std::vector<std::string> args = {"print",
                                         "",
                                         "\"\"",
                                         "\"",
                                         "\\",
                                         "\\\\",
                                         "\"\\",
                                         "\\\"",
                                         " ",
                                         "\t",
                                         "a  b",
                                         "\"label, 4 x 6\"",
                                         R"(C:\path with blank\)",
                                         R"(\\server\share\)",
                                         R"(x\\\"y z)",
                                         "%PATH%",
                                         "^&|<>",
                                         "é ü",
                                         "\"quoted\" and \\\"escaped\\\"",
                                         "end\\ "};
  const auto line = build_windows_command_line("Ravlo.exe", args);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(parse_windows_arguments(*line), args) << *line;
}

// The conversion's cases are the UTF-8 decoder's; what is the command line's
// own is its policy: one replacement for each maximal ill-formed subpart.
TEST(Utf8ToUtf16, ReplacesEachMaximalInvalidSubpartOnce) {
  EXPECT_EQ(utf8_to_utf16("a\xC3\xA9\xED\xA0\x80z"), u"a\u00E9\uFFFD\uFFFD\uFFFDz");
}

}  // namespace
