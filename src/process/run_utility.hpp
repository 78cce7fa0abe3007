#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/waiting_on_connection.hpp"
#include "process/not_run.hpp"

namespace process {

namespace asio = boost::asio;

class RunSlots;

struct UtilityResult {
  // Found, started, and exited with status 0, and its output was read whole.
  bool ok = false;
  std::string output;  // standard output, bytes unchanged
  // Its process was started: it may have printed, whatever the result.
  bool started = false;
  // Set when nothing was run at all, saying why; empty for a run that
  // failed, or a utility that could not be found or started.
  std::optional<NotRun> not_run;
};

// What the last argument of a run is to the utility.
enum class LastArgument : unsigned char {
  // An argument like every other: it goes on the command line, or the run
  // fails when it does not fit there.
  plain,
  // The settings, always enclosed in double quotes: when the command line
  // cannot carry them, they go on the utility's standard input instead, and
  // the argument is kSettingsOnStandardInput (utility_arguments.hpp).
  settings,
};

// Locates `program` afresh (working directory, then PATH, by this platform's
// rules), runs it with `args` as its arguments, the null device as standard
// input and error and a pipe as standard output, and waits until it has exited
// and the pipe has ended. Settings too long for the command line (`last`)
// are written to a pipe that is its standard input instead, and the run
// succeeds only if the utility took them whole. Arguments that cannot reach
// the utility at all run nothing, and the result says why (`not_run`).
// Never throws for a failure of the child: every such failure is
// ok == false. Suspends instead of blocking the calling thread.
//
// It first waits its turn for one of `runs` (the server's slots for
// concurrent runs), counted against `waiting_on_connection` (null: against
// no connection's bound). Turned away from that line, out of time in it, or
// cancelled while in it, nothing is run and the result is ok == false with
// `not_run` saying why.
asio::awaitable<UtilityResult> run_utility(RunSlots& runs, std::string_view program,
                                           std::vector<std::string> args, LastArgument last,
                                           http::WaitingOnConnection* waiting_on_connection);

}  // namespace process
