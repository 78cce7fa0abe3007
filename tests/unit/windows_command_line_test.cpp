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

TEST(Utf8ToUtf16, ConvertsValidText) {
  EXPECT_EQ(utf8_to_utf16(""), u"");
  EXPECT_EQ(utf8_to_utf16("Ravlo.exe print"), u"Ravlo.exe print");
  EXPECT_EQ(utf8_to_utf16("\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF"), u"\u00E9\u20AC\uFFFF");
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(utf8_to_utf16("\xF4\x8F\xBF\xBF"), u"\U0010FFFF");
  EXPECT_EQ(utf8_to_utf16("\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80"), u"\u0080\u0800\U00010000");
  EXPECT_EQ(utf8_to_utf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(Utf8ToUtf16, ReplacesEachMaximalInvalidSubpartOnce) {
  struct Case {
    std::string utf8;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {"\x80", u"\uFFFD"},
      {"\xBF\x80", u"\uFFFD\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong "/"
      {"\xC1\xBF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
      {"\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong four-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // high surrogate
      {"\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},            // low surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5\x80", u"\uFFFD\uFFFD"},
      {"\xFE\xFF", u"\uFFFD\uFFFD"},
      {"\xE2\x82", u"\uFFFD"},  // cut short at the end
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xE2\x82"
       "A",
       u"\uFFFDA"},
      {"\xC3"
       "\xC3\xA9",
       u"\uFFFD\u00E9"},  // the breaking byte starts afresh
      {"\xF0\x9F"
       "\xF0\x9F\x98\x80",
       u"\uFFFD\U0001F600"},
      // The example the Unicode Standard gives for this practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.expected) << testing::PrintToString(c.utf8);
  }
}

}  // namespace
