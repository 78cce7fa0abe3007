/*
 * Tests, on POSIX systems only, how the utility runner starts a program found through PATH and
 * collects what it prints. It checks that arguments and output bytes arrive unchanged, that only
 * exit status zero succeeds, that refused requests start nothing, and that the child gets
 * null-device input and error and no inherited descriptors. The fixture puts a fresh temporary
 * directory first in PATH and writes small shell scripts there as utilities. Each run waits for
 * its result on an io_context of its own, and the run slots are shared unless a test passes its
 * own. Several tests read /proc, so they need a system that provides it.
 */
#ifndef _WIN32

#include "process/run_utility.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "process/exec_argument_space.hpp"
#include "process/run_slots.hpp"
#include "server_bounds.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using process::UtilityResult;
using namespace std::string_literals;

// Sets or unsets an environment variable for one scope and restores the earlier state on
// destruction, so a test's PATH change does not outlast the test. Copying is deleted so the
// restore cannot run twice.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* name, const std::optional<std::string>& value)
      : name_(name) {
    // The earlier value is captured before the change. A variable that was unset leaves old_
    // empty, so the destructor unsets it again rather than setting it to an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
  ~ScopedEnvironmentVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the caller's string has to outlive this object; every use here
  // passes a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Creates a uniquely named directory under the system temporary directory and removes it, with
// everything in it, on destruction.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern is kept in a writable
    // std::string and read back as the path afterwards.
    std::string pattern = (fs::temp_directory_path() / "run_utility_test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory() {
    // Removal errors go into a discarded error_code, so the destructor never throws during
    // teardown.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Lists this process's open descriptor numbers by name; comparing one set taken before a run with
// one taken after shows any descriptor the run left open.
std::set<std::string> open_descriptors() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    names.insert(entry.path().filename().string());
  }
  // The directory iterator's own descriptor shows up in its own listing.
  return names;
}

// Returns true only when pid can no longer be waited for. waitpid with WNOHANG gives 0 for a
// running child and reaps an exited one, returning its pid; it fails with ECHILD only once the
// child has already been collected.
bool child_is_gone(pid_t pid) {
  return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Reads a whole file as raw bytes into a string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own script directory placed first in PATH, with
// NoDefaultCurrentDirectoryInExePath unset. Members are destroyed in reverse order, so both
// variables are restored before the directory is removed.
class RunUtility : public testing::Test {
 protected:
  // If PATH is unset, the new value is the script directory followed by a colon and nothing else.
  RunUtility()
      : path_("PATH", bin().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")),
        no_default_("NoDefaultCurrentDirectoryInExePath", std::nullopt) {}

  const fs::path& bin() const { return directory_.path(); }

  // Gives the path of a file that a script touches to show it ran or reached a point; for example,
  // marker("ran") is <bin>/ran.marker.
  fs::path marker(const std::string& name) const { return bin() / (name + ".marker"); }

  // The stream is a temporary, so the file is flushed and closed at the end of that statement,
  // before its permissions are set. The default 0755 makes the script executable; a test passes
  // 0644 to get a file that cannot be started.
  void write_script(const fs::path& path, const std::string& body,
                    fs::perms perms = fs::perms(0755)) {
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, perms);
  }
  void write_utility(const std::string& name, const std::string& body) {
    write_script(bin() / name, body);
  }

  // Slots enough for every test's runs at once, as the server's are.
  static process::RunSlots& runs() {
    // A function-local static is built on the first call and then shared by every test in the
    // process. No test stops these slots, and their limits come from the server's bounds.
    static process::RunSlots slots(
        bounds::kMaxConcurrentUtilityRuns,
        {.waiting = bounds::kUtilityRunsWaiting,
         .waiting_per_connection = bounds::kUtilityRunsWaitingPerConnection,
         .longest_wait = bounds::kLongestWaitForUtilityRun});
    return slots;
  }

  // Runs the utility to its end on an io_context of its own.
  static UtilityResult run(std::string_view program, std::vector<std::string> args,
                           process::RunSlots& slots = runs(),
                           process::LastArgument last = process::LastArgument::plain) {
    // With a fresh io_context, io.run() returns only when the coroutine and its completion handler
    // have finished, so the result is already set on return.
    asio::io_context io;
    std::optional<UtilityResult> result;
    asio::co_spawn(io, process::run_utility(slots, program, std::move(args), last, nullptr),
                   [&result](std::exception_ptr error, UtilityResult r) {
                     // An exception from run_utility is rethrown out of io.run(), which makes the
                     // test fail instead of leaving the exception unseen.
                     if (error) std::rethrow_exception(error);
                     result = std::move(r);
                   });
    io.run();
    // Covers io.run() returning without the completion handler ever having been called.
    if (!result) throw std::runtime_error("run_utility never completed");
    return *result;
  }

 private:
  // Declared first so that it already exists when path_'s initializer calls bin().
  TemporaryDirectory directory_;
  ScopedEnvironmentVariable path_;
  ScopedEnvironmentVariable no_default_;
};

TEST_F(RunUtility, ArgumentsArriveExactly) {
  write_utility("labelserver-echo-args", R"(printf '%s\0' "$@")");
  // The arguments range from an empty string through quotes, runs of spaces, tabs, backslashes,
  // non-ASCII text, CR and LF, shell metacharacters and printf specifiers. The script prints each
  // argument followed by a NUL, so the expected output is every argument with a NUL appended.
  const std::vector<std::string> args = {
      "print",         "",     "\"\"",        "\"label 4x6\"", "a  b", "\ttab\t",
      "back\\slash\\", "\\\"", "étiquette €", "line\nfeed\r",  "*",    "$HOME",
      "'single'",      "-c",   "; exit 1",    "%s%n"};
  const UtilityResult result = run("labelserver-echo-args", args);
  std::string expected;
  for (const std::string& arg : args) expected += arg + '\0';
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.output, expected);
}

TEST_F(RunUtility, ProgramNameIsTheFirstArgumentAsGiven) {
  // Running the shell through a symlink named like the utility exposes argv: /proc/$$/cmdline
  // lists each argument NUL-terminated and has to begin with the bare name as it was passed. The
  // trailing ':' keeps cat from being the last command, so pid $$ is still the shell while cat
  // reads it.
  fs::create_symlink("/bin/sh", bin() / "labelserver-probe-shell");
  const UtilityResult result =
      run("labelserver-probe-shell", {"-c", "cat /proc/$$/cmdline; :", "tail"});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.output, "labelserver-probe-shell\0-c\0cat /proc/$$/cmdline; :\0tail\0"s);
}

TEST_F(RunUtility, OutputBytesAreKeptUnchanged) {
  // In the script, %% prints a single %, and \000, \001 and \377 print raw bytes; the expected
  // output checks that CR, NUL and bytes above 0x7f all come through as they are.
  write_utility("labelserver-bytes", R"(printf 'a\r\nb\n%%d 100%%\000\001\377\r')");
  const UtilityResult result = run("labelserver-bytes", {});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.output, "a\r\nb\n%d 100%\0\x01\xff\r"s);
}

TEST_F(RunUtility, OnlyExitStatusZeroSucceeds) {
  struct Case {
    std::string body;
    bool ok;
  };
  // Cases cover exit 0 with and without output, non-zero exits with and without output, and death
  // by SIGKILL. Only the first two are ok.
  const std::vector<Case> cases = {
      {"printf 'members'; exit 0", true},         {"exit 0", true},
      {"printf 'members'; exit 1", false},        {"exit 3", false},
      {"printf 'members'; kill -KILL $$", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The same utility is rewritten for each case. Its first line writes its own pid to
    // <script>.pid, so after each run the test can check that this exact child was reaped.
    write_utility("labelserver-status", "printf '%s\\n' $$ > \"$0.pid\"\n" + c.body);
    EXPECT_EQ(run("labelserver-status", {}).ok, c.ok);
    EXPECT_TRUE(child_is_gone(std::stoi(read_file(bin() / "labelserver-status.pid"))));
  }
}

// Requests the utility is never started for: it fails, says why when the
// reason is the request's (not the utility's), and the utility, were it
// started, would leave a mark.
struct NothingRunsCase {
  // Used as the suffix of the parameterized test's name.
  const char* name;
  std::string program;
  std::vector<std::string> args;
  process::LastArgument last;
  // The refusal reason each case expects; nullopt where the run fails without a reason that
  // belongs to the request.
  std::optional<process::NotRun> not_run;
};

class RunUtilityNothingRuns : public RunUtility,
                              public testing::WithParamInterface<NothingRunsCase> {};

TEST_P(RunUtilityNothingRuns, FailsAndStartsNothing) {
  const NothingRunsCase& c = GetParam();
  // All four scripts are written for every case, and each one touches "<its own path>.ran" when
  // started. The loop below therefore catches a start of any of them, even under a name other than
  // the one requested.
  for (const char* name : {"labelserver-batch.bat", "labelserver-batch.CMD", "labelserver-nul",
                           "labelserver-too-long"}) {
    write_utility(name, "touch \"$0.ran\"; printf ran");
  }
  const UtilityResult result = run(c.program, c.args, runs(), c.last);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.not_run, c.not_run);
  for (const auto& entry : fs::directory_iterator(bin())) {
    EXPECT_NE(entry.path().extension(), ".ran") << entry.path();
  }
}

// A string of exactly kLongestExecString characters. The cases expect it to be refused, while
// SettingsThatFitStayOnTheCommandLine passes one of kLongestExecString - 1 characters and expects
// it to be accepted.
const std::string kTooLongForExec(process::kLongestExecString, 'v');

// Names ending in .bat or .CMD, a missing program and a NUL inside the program name all fail with
// no reason. A NUL inside an argument, or an argument that is too long, is refused with its
// reason. The last case shows that a long final argument not marked as settings is refused rather
// than moved to standard input.
INSTANTIATE_TEST_SUITE_P(
    Refused, RunUtilityNothingRuns,
    testing::Values(
        // A missing utility is a failure of the utility, not a turn-away.
        NothingRunsCase{"MissingUtility",
                        "labelserver-no-such-utility",
                        {"printers", ""},
                        process::LastArgument::plain,
                        std::nullopt},
        NothingRunsCase{"BatchFile",
                        "labelserver-batch.bat",
                        {"print"},
                        process::LastArgument::plain,
                        std::nullopt},
        NothingRunsCase{"BatchFileInCapitals",
                        "labelserver-batch.CMD",
                        {"print"},
                        process::LastArgument::plain,
                        std::nullopt},
        NothingRunsCase{"NulInAnArgument",
                        "labelserver-nul",
                        {"print", "a\0b"s},
                        process::LastArgument::plain,
                        process::NotRun::nul_in_parameters},
        NothingRunsCase{"NulInTheProgramName",
                        "labelserver-nul\0"s,
                        {"print"},
                        process::LastArgument::plain,
                        std::nullopt},
        NothingRunsCase{"PlainArgumentTooLongForExec",
                        "labelserver-too-long",
                        {"printers", kTooLongForExec},
                        process::LastArgument::plain,
                        process::NotRun::command_line_too_long},
        // Settings go to standard input; the argument before them still has to fit.
        NothingRunsCase{"ArgumentBeforeTheSettingsTooLongForExec",
                        "labelserver-too-long",
                        {"print", kTooLongForExec, "\"\""},
                        process::LastArgument::settings,
                        process::NotRun::command_line_too_long},
        NothingRunsCase{"SettingsTooLongForExecNotMarkedAsSettings",
                        "labelserver-too-long",
                        {"print", "", "\"" + kTooLongForExec + "\""},
                        process::LastArgument::plain,
                        process::NotRun::command_line_too_long}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunUtility, DirectoryOfTheSameNameIsPassedOver) {
  TemporaryDirectory earlier;
  // The directory of the same name sits in an earlier PATH entry; the search has to skip it and go
  // on to find the script in bin().
  fs::create_directory(earlier.path() / "labelserver-twice");
  write_utility("labelserver-twice", "printf later");
  // This PATH puts earlier in front of the fixture's PATH. It is restored at the end of the test,
  // before the fixture restores its own.
  ScopedEnvironmentVariable path("PATH", earlier.path().string() + ":" + std::getenv("PATH"));
  const UtilityResult result = run("labelserver-twice", {});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.output, "later");
}

// With NoDefaultCurrentDirectoryInExePath unset, a program in the working directory is found
// before PATH is searched. Setting the variable, even to an empty string, turns that off. The old
// working directory is restored before any check reads the results.
TEST_F(RunUtility, WorkingDirectoryComesBeforePath) {
  TemporaryDirectory working;
  write_script(working.path() / "labelserver-where", "printf here");
  write_utility("labelserver-where", "printf path");
  const fs::path previous = fs::current_path();
  fs::current_path(working.path());
  const UtilityResult from_working_directory = run("labelserver-where", {});
  UtilityResult from_path;
  {
    ScopedEnvironmentVariable off("NoDefaultCurrentDirectoryInExePath", "");
    from_path = run("labelserver-where", {});
  }
  fs::current_path(previous);
  EXPECT_EQ(from_working_directory.output, "here");
  EXPECT_EQ(from_path.output, "path");
}

TEST_F(RunUtility, FileThatCannotBeStartedFailsAndLeaksNothing) {
  // Mode 0644 gives a script that is found but cannot be started. The run fails, and the set of
  // open descriptors afterwards has to equal the set before.
  write_script(bin() / "labelserver-not-executable", "printf ran", fs::perms(0644));
  const std::set<std::string> before = open_descriptors();
  EXPECT_FALSE(run("labelserver-not-executable", {}).ok);
  EXPECT_EQ(open_descriptors(), before);
  // The child that failed to run it has been collected: no zombie is left.
  errno = 0;
  // With -1, waitpid asks about any child at all; ECHILD means this process has none left, reaped
  // or otherwise.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(RunUtility, StandardInputAndErrorAreTheNullDevice) {
  // The read hits end of file at once and the line written to stderr never reaches the output.
  // readlink shows that descriptors 0 and 2 are both /dev/null, so only standard output is
  // captured.
  write_utility("labelserver-handles",
                "if read -r line; then printf 'read %s\\n' \"$line\"; else printf 'eof\\n'; fi\n"
                "echo noise >&2\n"
                "readlink /proc/$$/fd/0 /proc/$$/fd/2");
  const UtilityResult result = run("labelserver-handles", {});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.output, "eof\n/dev/null\n/dev/null\n");
}

TEST_F(RunUtility, ChildGetsOnlyTheThreeStandardDescriptors) {
  // Opened without close-on-exec on purpose: even such a one must not reach the child.
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  fs::create_symlink("/bin/sh", bin() / "labelserver-fd-shell");
  // The trailing ':' stops the shell from exec'ing ls in its own place, so the listing shows the
  // shell's descriptors, which have to be exactly 0, 1 and 2.
  const UtilityResult result = run("labelserver-fd-shell", {"-c", "ls /proc/$$/fd; :"});
  ::close(inheritable);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.output, "0\n1\n2\n");
}

TEST_F(RunUtility, LargeOutputArrivesWhole) {
  // 1 MiB plus 17 bytes of a pattern that mixes the byte's position with its 4 KiB block number,
  // modulo 251, so a lost, repeated or reordered block changes the content. For example, byte 4096
  // is (28672 + 1) % 251 = 59.
  std::string big(1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 4096) % 251);
  std::ofstream(bin() / "big.bin", std::ios::binary) << big;
  write_utility("labelserver-big", "cat \"$1\"");
  const UtilityResult result = run("labelserver-big", {(bin() / "big.bin").string()});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.output.size(), big.size());
  // The sizes are compared first to give a readable failure; a plain == test avoids printing a
  // megabyte when the contents differ.
  EXPECT_TRUE(result.output == big);
}

TEST_F(RunUtility, NothingRunsWithoutASlotFromTheSlotsGiven) {
  write_utility("labelserver-marks", "touch \"$1\"; printf ran");
  const fs::path ran = marker("ran");
  // A private set of slots, stopped before use, has to turn the run away with NotRun::stopping and
  // no output. The missing marker shows the script never started, and the same call with the
  // shared slots then runs it.
  process::RunSlots stopped(
      1, {.waiting = 1, .waiting_per_connection = 1, .longest_wait = std::chrono::seconds(10)});
  stopped.stop_granting();
  const UtilityResult refused = run("labelserver-marks", {ran.string()}, stopped);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(refused.not_run, process::NotRun::stopping);
  EXPECT_FALSE(fs::exists(ran));
  // The same utility with a slot to run in.
  const UtilityResult ran_once = run("labelserver-marks", {ran.string()});
  EXPECT_TRUE(ran_once.ok);
  EXPECT_EQ(ran_once.not_run, std::nullopt);
  EXPECT_TRUE(fs::exists(ran));
}

TEST_F(RunUtility, SlowChildrenRunConcurrentlyOnOneThread) {
  // Each child announces itself, then waits (boundedly) for the other's
  // announcement; both can only see each other if both run at the same time.
  write_utility("labelserver-rendezvous",
                "touch \"$1\"; i=0\n"
                "while [ ! -e \"$2\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                "sleep 1\n"
                "if [ -e \"$2\" ]; then printf met; else printf alone; fi");
  const std::string a = marker("a").string();
  const std::string b = marker("b").string();
  asio::io_context io;
  std::vector<UtilityResult> results;
  // Both runs are spawned on one io_context and driven by this thread alone. Each child touches
  // its own marker and then waits up to 200 × 0.05 s for the other's, so "met" from both shows the
  // two children were alive at the same time.
  for (const auto& [mine, other] : {std::pair{a, b}, std::pair{b, a}}) {
    asio::co_spawn(io,
                   process::run_utility(runs(), "labelserver-rendezvous", {mine, other},
                                        process::LastArgument::plain, nullptr),
                   [&results](std::exception_ptr error, UtilityResult r) {
                     if (error) std::rethrow_exception(error);
                     results.push_back(std::move(r));
                   });
  }
  io.run();
  // Asserted so that the loop below cannot pass vacuously over an empty vector.
  ASSERT_EQ(results.size(), 2u);
  for (const UtilityResult& result : results) {
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.output, "met");
  }
}

TEST_F(RunUtility, GrandchildHoldingThePipeDelaysTheResult) {
  // The background subshell inherits standard output and writes to it after the script exits.
  // Getting "earlylate" shows that output is read until every holder of the pipe has closed it,
  // not just until the utility exits.
  write_utility("labelserver-grandchild", "(sleep 0.3; printf late) &\nprintf early");
  const UtilityResult result = run("labelserver-grandchild", {});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.output, "earlylate");
}

TEST_F(RunUtility, CancelledCallerStillSeesTheChildThrough) {
  // The script prints its pid as the first line, touches the started marker, and waits up to 10 s
  // for the release marker before printing "done".
  write_utility("labelserver-held",
                "printf '%s\\n' $$; touch \"$1\"; i=0\n"
                "while [ ! -e \"$2\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                "printf done");
  const fs::path started = marker("started");
  const fs::path release = marker("release");
  const std::set<std::string> before = open_descriptors();
  std::optional<UtilityResult> result;
  {
    asio::io_context io;
    asio::cancellation_signal cancel;
    asio::co_spawn(
        io,
        process::run_utility(runs(), "labelserver-held", {started.string(), release.string()},
                             process::LastArgument::plain, nullptr),
        asio::bind_cancellation_slot(cancel.slot(),
                                     [&result](std::exception_ptr error, UtilityResult r) {
                                       if (error) std::rethrow_exception(error);
                                       result = std::move(r);
                                     }));
    // Polls every 10 ms, up to 1000 times, for the started marker. It emits the cancellation
    // before creating the release file, so the cancellation arrives while the child is still
    // waiting.
    auto cancel_once_started = [&]() -> asio::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      for (int i = 0; i < 1000 && !fs::exists(started); ++i) {
        timer.expires_after(std::chrono::milliseconds(10));
        co_await timer.async_wait(asio::use_awaitable);
      }
      cancel.emit(asio::cancellation_type::all);
      // Creates the release file empty and closes it at once, which lets the script finish.
      std::ofstream{release};
    };
    asio::co_spawn(io, cancel_once_started(), [](std::exception_ptr error) {
      if (error) std::rethrow_exception(error);
    });
    io.run();
  }
  // After cancellation the run still completes ok with the child's full output. The pid on the
  // first line has to be reaped, and no descriptor may be left open.
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok);
  const std::size_t line_end = result->output.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  EXPECT_EQ(result->output.substr(line_end + 1), "done");
  EXPECT_TRUE(child_is_gone(std::stoi(result->output.substr(0, line_end))));
  EXPECT_EQ(open_descriptors(), before);
}

// One argument of more than 128 KiB is past what execve takes, whatever the
// rest: the settings go on standard input, the marker in their place.
TEST_F(RunUtility, SettingsTooLongForExecArriveWholeOnStandardInput) {
  // The script prints each argument followed by '|', then the first five characters of its stdin
  // link target, then copies stdin. The expected output shows the last argument replaced by @stdin
  // and stdin being a pipe that carries the settings intact.
  write_utility("labelserver-settings-in",
                "printf '%s|' \"$@\"; readlink /proc/$$/fd/0 | cut -c1-5; cat");
  std::string settings = "\"";
  // Builds a quoted settings string of 1 MiB of a repeating a..z pattern, plus the closing quote.
  for (std::size_t i = 0; settings.size() < 1024 * 1024; ++i) settings += char('a' + i % 26);
  settings += "\"";
  const UtilityResult result = run("labelserver-settings-in", {"print", "1", settings}, runs(),
                                   process::LastArgument::settings);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.not_run, std::nullopt);
  EXPECT_TRUE(result.output == "print|1|@stdin|pipe:\n" + settings)
      << result.output.substr(0, 40) << " ... " << result.output.size() << " bytes";
}

TEST_F(RunUtility, SettingsThatFitStayOnTheCommandLine) {
  write_utility("labelserver-settings-in", "printf '%s|' \"$@\"; readlink /proc/$$/fd/0");
  // With both quotes, the string is kLongestExecString - 1 characters long. It stays the last
  // argument, and stdin stays /dev/null because no pipe is needed.
  const std::string settings = "\"" + std::string(process::kLongestExecString - 3, 's') + "\"";
  const UtilityResult result = run("labelserver-settings-in", {"print", "1", settings}, runs(),
                                   process::LastArgument::settings);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.output == "print|1|" + settings + "|/dev/null\n") << result.output.size();
}

// A utility that does not read its input leaves the pipe without a reader:
// writing it must neither raise SIGPIPE (this process would end) nor count
// as the utility having had the label.
TEST_F(RunUtility, UtilityThatLeavesItsSettingsUnreadFails) {
  // It closes its input and lives on a while, so the write meets the
  // closed pipe rather than the utility's exit.
  write_utility("labelserver-unread", "exec 0<&-; sleep 0.2; printf '\"printed\":\"1\"'");
  const UtilityResult result =
      run("labelserver-unread", {"print", "", "\"" + std::string(600 * 1024, 's') + "\""}, runs(),
          process::LastArgument::settings);
  // This fails even though the script exits 0 and prints a result. not_run stays empty because the
  // utility was started.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.not_run, std::nullopt);
}

// The utility's exit ends the write: what still holds its input (here a
// process it left behind, reading nothing) is not the utility.
TEST_F(RunUtility, ProcessLeftHoldingTheInputDoesNotHoldTheRun) {
  write_utility("labelserver-leaves-input",
                // An asynchronous list's input is the null device unless
                // redirected, so the pipe is passed on through a copy.
                "exec 3<&0\n"
                "(i=0; while [ ! -e \"$0.release\" ] && [ $i -lt 200 ]; do sleep 0.05; "
                "i=$((i+1)); done; touch \"$0.gone\") <&3 >/dev/null 2>&1 3<&- &\n"
                "exec 3<&-\n"
                "printf left");
  const fs::path utility = bin() / "labelserver-leaves-input";
  const UtilityResult result =
      run("labelserver-leaves-input", {"print", "", "\"" + std::string(600 * 1024, 's') + "\""},
          runs(), process::LastArgument::settings);
  // Checked before the release file is created: had the run waited for the process left behind,
  // that process would have touched .gone by then. The release file then lets its loop end early.
  const bool left_still_there = !fs::exists(utility.string() + ".gone");
  std::ofstream{utility.string() + ".release"};
  EXPECT_TRUE(left_still_there) << "the run waited for the process left behind";
  // Not ok, because the utility exited without reading its settings, yet its own output still
  // arrives.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.output, "left");
}

}  // namespace

#endif
