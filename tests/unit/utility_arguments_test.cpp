#include "process/utility_arguments.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "process/exec_argument_space.hpp"
#include "server_bounds.hpp"

namespace {

using process::ArgumentHandover;
using process::exec_space;
using process::ExecEnvironment;
using process::fits_exec;
using process::hand_over_arguments;
using process::kLeastExecSpace;
using process::kLongestExecString;
using process::kMostExecSpace;
using process::kSettingsOnStandardInput;
using process::LastArgument;
using process::NotRun;
using namespace std::string_literals;

constexpr std::uint64_t kUnlimited = ~std::uint64_t{0};

TEST(ExecSpace, AQuarterOfTheStackLimitWithinArgMaxAndThreeQuartersOfStkLim) {
  struct Case {
    std::uint64_t stack_limit;
    std::size_t space;
  };
  const std::vector<Case> cases = {
      {0, kLeastExecSpace},         {256 * 1024, kLeastExecSpace},
      {512 * 1024, 128 * 1024},     {512 * 1024 + 4, 128 * 1024 + 1},
      {8u << 20, 2u << 20},         {24u << 20, 6u << 20},
      {100u << 20, kMostExecSpace}, {kUnlimited, kMostExecSpace},
  };
  for (const Case& c : cases) EXPECT_EQ(exec_space(c.stack_limit), c.space) << c.stack_limit;
}

// Each string up to MAX_ARG_STRLEN with its NUL; the file name, every
// string and one pointer per argument and environment string within the
// space, a page kept spare.
TEST(ExecFits, EachStringAndTheWholeWithinExecveBounds) {
  const std::string path = "/usr/bin/Ravlo.exe";  // 18 bytes
  const std::string name = "Ravlo.exe";           // 9 bytes
  const std::size_t longest = kLongestExecString - 1;
  const std::size_t space = exec_space(8u << 20);
  // What everything but the environment's strings takes with one argument
  // of `n` bytes and an environment of three strings.
  auto fixed_with = [&](std::size_t n) { return 4096 + 19 + 10 + (n + 1) + (1 + 1 + 3) * 8; };
  struct Case {
    std::vector<std::string> args;
    ExecEnvironment environment;
    std::size_t space;
    bool fits;
  };
  const std::vector<Case> cases = {
      {{"print", "1", "\"\""}, {100, 3}, space, true},
      {{std::string(longest, 's')}, {100, 3}, space, true},
      {{std::string(longest + 1, 's')}, {100, 3}, space, false},
      {{"print", "", std::string(longest + 1, 's')}, {100, 3}, space, false},
      {{std::string(longest + 1, 'v'), "\"\""}, {100, 3}, space, false},
      // Many strings each within the bound, the whole past it.
      {std::vector<std::string>(15, std::string(longest, 's')), {100, 3}, space, true},
      {std::vector<std::string>(16, std::string(longest, 's')), {100, 3}, space, false},
      // The environment counts against the whole.
      {{"x"}, {space - fixed_with(1), 3}, space, true},
      {{"x"}, {space - fixed_with(1) + 1, 3}, space, false},
      {{std::string(1000, 'x')}, {kLeastExecSpace - fixed_with(1000), 3}, kLeastExecSpace, true},
      {{std::string(1000, 'x')},
       {kLeastExecSpace - fixed_with(1000) + 1, 3},
       kLeastExecSpace,
       false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(fits_exec(path, name, c.args, c.environment, c.space), c.fits) << "case " << i;
  }
}

// A command line that takes `limit` bytes of arguments, one blank apart.
process::CommandLineFits at_most(std::size_t limit) {
  return [limit](const std::vector<std::string>& args) {
    std::size_t size = 0;
    for (const std::string& a : args) size += a.size() + 1;
    return size <= limit;
  };
}

TEST(HandOverArguments, CommandLineWhenItFitsSettingsOnStandardInputWhenNot) {
  const std::string settings = "\"" + std::string(90, 's') + "\"";
  struct Case {
    std::vector<std::string> args;
    LastArgument last;
    std::size_t limit;
    std::vector<std::string> command_line;
    std::optional<std::string> standard_input;
    std::optional<NotRun> not_run;
  };
  const std::vector<Case> cases = {
      {{"print", "1", settings},
       LastArgument::settings,
       101,
       {"print", "1", settings},
       {},
       std::nullopt},
      {{"print", "1", settings},
       LastArgument::settings,
       100,
       {"print", "1", std::string(kSettingsOnStandardInput)},
       settings,
       std::nullopt},
      {{"print", "1", settings}, LastArgument::plain, 100, {}, {}, NotRun::command_line_too_long},
      // The version alone too long: moving the settings does not help.
      {{"print", std::string(200, 'v'), settings},
       LastArgument::settings,
       99,
       {},
       {},
       NotRun::command_line_too_long},
      {{"printers", std::string(200, 'v')},
       LastArgument::plain,
       99,
       {},
       {},
       NotRun::command_line_too_long},
      {{"print", "1", "\"a\0b\""s}, LastArgument::settings, 100, {}, {}, NotRun::nul_in_parameters},
      {{"print", "\0"s, "\"\""}, LastArgument::settings, 100, {}, {}, NotRun::nul_in_parameters},
      // A NUL is refused even where the settings would go on standard input.
      {{"print", "1", "\"" + std::string(200, 's') + "\0\""s},
       LastArgument::settings,
       99,
       {},
       {},
       NotRun::nul_in_parameters},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const ArgumentHandover handover = hand_over_arguments(c.args, c.last, at_most(c.limit));
    EXPECT_EQ(handover.not_run, c.not_run) << "case " << i;
    EXPECT_EQ(handover.command_line, c.command_line) << "case " << i;
    EXPECT_EQ(handover.standard_input, c.standard_input) << "case " << i;
  }
}

TEST(HandOverArguments, SettingsPastTheLongestStandardInputTakesAreNotRun) {
  const std::size_t longest = bounds::kLongestSettingsOnInput;
  using Case = std::pair<std::size_t, std::optional<NotRun>>;
  for (const auto& [size, not_run] :
       {Case{longest, std::nullopt}, Case{longest + 1, NotRun::settings_too_long}}) {
    const ArgumentHandover handover =
        hand_over_arguments({"print", "", "\"" + std::string(size - 2, 's') + "\""},
                            LastArgument::settings, at_most(1000));
    EXPECT_EQ(handover.not_run, not_run) << size;
    EXPECT_EQ(handover.standard_input.has_value(), !not_run) << size;
  }
}

TEST(NotRunName, EachReasonHasTheNameTheAnswerGivesIt) {
  EXPECT_EQ(process::not_run_name(NotRun::settings_too_long), "settings_too_long");
  EXPECT_EQ(process::not_run_name(NotRun::command_line_too_long), "command_line_too_long");
  EXPECT_EQ(process::not_run_name(NotRun::nul_in_parameters), "nul_in_parameters");
}

}  // namespace
